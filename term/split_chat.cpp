/*
 * Runs a chat with one framed window for each side, the sysop's above the caller's. Each pass of
 * the loop refreshes the clock, takes a key, picks the window from the key's source and lets
 * TypeIntoWindow update that window's text and position; HandleKey then draws what the returned
 * step asks for. current_ names the window being typed in, and CursorToTextPosition brings the
 * cursor back to it after drawing elsewhere. Finished lines go to FinishChatLine with their side.
 */
#include "term/split_chat.h"

#include <algorithm>

#include "caller/caller_record.h"
#include "caller/ra_config.h"
#include "runtime/console_facility.h"
#include "runtime/keys.h"
#include "runtime/utilities.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_editor.h"
#include "term/proper_case_name.h"

namespace term {
namespace {

using runtime::kKeyBackspace;
using runtime::kKeyCtrlW;
using runtime::kKeyCtrlY;
using runtime::kKeyEnter;
using runtime::kKeyEsc;
using runtime::kKeyExtended;
using runtime::kKeyTab;

constexpr uint8_t kBarAttr = 0x1F;
constexpr uint8_t kHelpAttr = 0x1B;
constexpr uint8_t kFrameAttr = 0x01;
constexpr uint8_t kFrameSet = 4;
constexpr uint8_t kCapitalAttr = 0x0F;
constexpr uint8_t kSmallAttr = 0x0B;
constexpr uint8_t kOtherAttr = 0x03;
constexpr uint8_t kEndAttr = 0x07;

constexpr uint8_t kHelpRow = 12;
constexpr uint8_t kBottomRow = 23;
constexpr uint8_t kTimeColumn = 8;
constexpr uint8_t kDateLabelColumn = 64;
constexpr uint8_t kDateColumn = 70;
constexpr uint32_t kSequenceWait_ms = 50;

// The frames' insides: window 1 on rows 3-10, window 2 on rows 14-21, columns 2-79.
constexpr uint8_t kSysopOriginRow = 2;
constexpr uint8_t kCallerOriginRow = 13;

ChatWindow EmptyWindow(uint8_t origin_row) {
  ChatWindow w;
  w.origin_column = 1;
  w.origin_row = origin_row;
  return w;
}

char Byte(uint8_t b) {
  return static_cast<char>(b);
}

// Keys the chat looks at; other control bytes are dropped.
bool Accepted(uint8_t k) {
  // The AVATAR lead 0x16 is among the dropped bytes, so typed keys cannot start such a code here.
  return k >= 0x20 || k == kKeyExtended || k == kKeyBackspace || k == kKeyTab || k == kKeyEnter ||
         k == kKeyCtrlW || k == kKeyCtrlY || k == kKeyEsc;
}

// Centres a text with two brackets around it: a length of 10 gives 40 - 6 = 34, and the 12
// characters fill columns 34 to 45. The result is at least 1 for lengths up to 77.
uint8_t TitleColumn(std::size_t length) {
  return static_cast<uint8_t>(40 - (length + 2) / 2);
}

// The side whose keys a window shows.
uint8_t SideOf(uint8_t window) {
  return window == SplitChatMode::kSysopWindow ? KeyFromLocal : KeyFromPort;
}

// The result is 14 bytes longer than the name but only two columns wider on screen, which is why
// WriteFrameTitle gets the name's length separately. The last code returns to the frame's colour.
std::string Bracketed(std::string_view name) {
  std::string text = "\x16\x01\x0f[\x16\x01\x0b";
  text += name;
  text += "\x16\x01\x0f]\x16\x01\x01";
  return text;
}

}  // namespace

SplitChatMode::SplitChatMode(DoorInput& input, DoorOutput& output, const LineEditor& editor,
                             runtime::ConsoleFacility& crt, caller::TimeKeeping& time,
                             caller::RaConfig& ra, const caller::CallerRecord& caller,
                             ChatSettings& chat)
    : input_(input),
      output_(output),
      editor_(editor),
      crt_(crt),
      time_(time),
      ra_(ra),
      caller_(caller),
      chat_(chat) {}

const ChatWindow& SplitChatMode::Window(uint8_t window) const {
  // Windows are numbered from 1 and the array from 0; a window number of 0 makes at() throw.
  return windows_.at(static_cast<std::size_t>(window - 1));
}

ChatWindow& SplitChatMode::WindowRef(uint8_t window) {
  return windows_.at(static_cast<std::size_t>(window - 1));
}

void SplitChatMode::SplitChat() {
  if (chat_.ChatActive) return;
  const ChatActiveScope active(chat_);
  caller::TerminalSettings& settings = output_.Settings();
  const bool kept_local_display = settings.LocalDisplay;
  // Both windows must show on the local screen, so the display is switched on here and its former
  // setting put back after the loop.
  settings.LocalDisplay = true;
  windows_[0] = EmptyWindow(kSysopOriginRow);
  windows_[1] = EmptyWindow(kCallerOriginRow);
  current_ = kSysopWindow;

  output_.ClearScreen();
  // Read before the layout is drawn, since DrawLayout takes the title and the sysop's name from
  // ra_.
  ra_.ReadRaConfig();
  DrawLayout();

  bool first_pass = true;
  for (;;) {
    ShowClock(first_pass);
    first_pass = false;
    const uint8_t k = TakeKey();
    // Only the sysop's Esc gets this far; TakeKey turns a caller's into kKeyExtended.
    if (k == kKeyEsc) break;
    // TakeKey's sign that the key is already dealt with and there is nothing to type.
    if (k == kKeyExtended) continue;
    const uint8_t side = input_.KeySource == KeyFromLocal ? kSysopWindow : kCallerWindow;
    if (side != current_) {
      current_ = side;
      CursorToTextPosition();
    }
    ChatWindow& w = WindowRef(current_);
    HandleKey(w, k);
    // A full window does not scroll: it is wiped and typing starts again at its top.
    if (w.y > kWindowRows) ClearChatWindow(current_);
  }
  FinishOpenLines();

  settings.LocalDisplay = kept_local_display;
  crt_.SetTextAttr(kEndAttr);
  output_.ClearScreen();
}

void SplitChatMode::FinishOpenLines() {
  for (const uint8_t window : {kSysopWindow, kCallerWindow}) {
    ChatWindow& w = WindowRef(window);
    FinishChatLine(chat_, SideOf(window), w.line);
    // Emptied so that a second call does not pass the same text on again.
    w.line.clear();
  }
}

void SplitChatMode::DrawLayout() {
  const std::string title = ra_.Title().substr(0, kTitleLimit);
  crt_.SetTextAttr(kBarAttr);
  // Relies on ClearScreen having left the cursor at the top left. 0x16 0x07 clears the rest of the
  // row, and the title is then written over the bar.
  output_.WriteText(" \x16\x07");
  output_.CursorTo(TitleColumn(title.size()), 1);
  output_.WriteText(title);

  output_.DrawBox(1, kSysopOriginRow, 80, 10, kFrameSet, kFrameAttr, false);
  const std::string sysop = ra_.SysopName().substr(0, kFrameNameLimit);
  WriteFrameTitle(kSysopOriginRow, Bracketed(sysop), sysop.size());

  crt_.SetTextAttr(kHelpAttr);
  output_.CursorTo(1, kHelpRow);
  output_.WriteText(" ^W clear window" + std::string(47, ' ') + "^Y Erase line\x16\x07");

  output_.DrawBox(1, kCallerOriginRow, 80, 10, kFrameSet, kFrameAttr, false);
  const std::string alias = caller_.Alias.substr(0, kFrameNameLimit);
  // The codes around the alias contain no letters, so ProperCaseName leaves them alone and keeps
  // the alias's first capital.
  WriteFrameTitle(kCallerOriginRow, ProperCaseName(Bracketed(alias)), alias.size());

  crt_.SetTextAttr(kHelpAttr);
  output_.CursorTo(1, kBottomRow);
  output_.WriteText(" Time:\x16\x07");
  output_.CursorTo(kDateLabelColumn, kBottomRow);
  output_.WriteText("Date:");
}

void SplitChatMode::WriteFrameTitle(uint8_t row, const std::string& bracketed,
                                    std::size_t name_length) {
  output_.CursorTo(TitleColumn(name_length), row);
  output_.WriteText(bracketed);
}

void SplitChatMode::ShowClock(bool first_pass) {
  const caller::DateStamp& now = time_.Now();
  if (first_pass || now.day != last_shown_.day) {
    WriteOnBottomBar(kDateColumn, runtime::ZeroPadNum(now.month, 2) + "/" +
                                      runtime::ZeroPadNum(now.day, 2) + "/" +
                                      runtime::NumText(now.year));
  }
  if (first_pass || now.minute != last_shown_.minute) {
    // Hours 0 and 12 both show as 12: 00:05 becomes "12:05am" and 13:07 becomes "01:07pm".
    const int hour = now.hour % 12 == 0 ? 12 : now.hour % 12;
    WriteOnBottomBar(kTimeColumn, runtime::ZeroPadNum(hour, 2) + ":" +
                                      runtime::ZeroPadNum(now.minute, 2) +
                                      (now.hour < 12 ? "am" : "pm"));
    last_shown_ = now;
  }
}

// Puts the attribute and the cursor back afterwards, so the clock can change between two keys
// without disturbing the typing.
void SplitChatMode::WriteOnBottomBar(uint8_t column, std::string_view text) {
  const uint8_t kept = crt_.TextAttr();
  crt_.SetTextAttr(kBarAttr);
  output_.CursorTo(column, kBottomRow);
  output_.WriteText(text);
  crt_.SetTextAttr(kept);
  CursorToTextPosition();
}

void SplitChatMode::CursorToTextPosition() {
  const ChatWindow& w = Window(current_);
  // Positions count from 1 inside the frame: with the sysop's origin at column 1, row 2, x = 1 and
  // y = 1 is column 2, row 3.
  output_.CursorTo(static_cast<uint8_t>(w.origin_column + w.x),
                   static_cast<uint8_t>(w.origin_row + w.y));
}

// Gives the next key the chat acts on and sets the colour it will be typed in: one for capitals,
// one for small letters, one for the rest.
uint8_t SplitChatMode::TakeKey() {
  uint8_t k = input_.GetKey();
  while (!Accepted(k)) k = input_.GetKey();
  if (k >= 'A' && k <= 'Z') {
    crt_.SetTextAttr(kCapitalAttr);
  } else if (k >= 'a' && k <= 'z') {
    crt_.SetTextAttr(kSmallAttr);
  } else if (k == kKeyExtended) {
    (void)input_.GetKey();  // the scan code
  } else if (k == kKeyTab) {
    // A tab becomes five pending blanks, which come back through the loop one at a time and meet
    // the same wrap check as typed ones.
    input_.AddPending("     ");
    k = kKeyExtended;
  } else if (k == kKeyEsc && input_.KeySource == KeyFromPort) {
    // The rest of a caller's cursor-key sequence arrives with its ESC or just after it.
    crt_.Delay(kSequenceWait_ms);
    while (input_.KeyWaiting()) (void)input_.GetKey();
    k = kKeyExtended;
  } else if (k != kKeyEsc) {
    crt_.SetTextAttr(kOtherAttr);
  }
  return k;
}

void SplitChatMode::HandleKey(ChatWindow& w, uint8_t k) {
  using Kind = ChatWindowStep::Kind;
  // Taken before TypeIntoWindow changes the line, because erasing it on screen needs the old
  // length.
  const std::size_t length = w.line.size();
  const ChatWindowStep step = TypeIntoWindow(w, k, chat_.ChatWrapColumn);
  switch (step.kind) {
    case Kind::Cleared:
      FinishChatLine(chat_, SideOf(current_), step.finished);
      ClearChatWindow(current_);
      return;
    case Kind::LineErased:
      CursorToTextPosition();
      // As output, 0x19 is the AVATAR repeat code: for a line of 12 characters it is followed by a
      // blank and 0x0C, and writes 12 blanks.
      output_.WriteText(std::string{Byte(kKeyCtrlY), ' ', Byte(static_cast<uint8_t>(length))});
      CursorToTextPosition();
      return;
    case Kind::Erased:
      // 0x16 0x05 moves the cursor left, back onto the cell where the fill character was just
      // drawn.
      output_.WriteText(std::string{'\b', Byte(editor_.EditorFillChar), '\x16', '\x05'});
      return;
    case Kind::NewLine:
      FinishChatLine(chat_, SideOf(current_), step.finished);
      CursorToTextPosition();
      return;
    case Kind::Typed:
      output_.WriteText(std::string(1, Byte(k)));
      return;
    case Kind::Wrapped:
      FinishChatLine(chat_, SideOf(current_), step.finished);
      // The word is erased while the cursor is still behind it on the old row; only then does the
      // cursor move to the new position.
      for (std::size_t i = 0; i < step.erased_count; ++i) output_.WriteText("\b \b");
      CursorToTextPosition();
      // Typed again on the new row, in the same window: the side of the keys stays as it was.
      input_.AddPending(step.retype);
      return;
    case Kind::Nothing:
      return;
  }
}

void SplitChatMode::ClearChatWindow(uint8_t window) {
  ChatWindow& w = WindowRef(window);
  for (uint8_t i = 1; i <= kWindowRows; ++i) {
    output_.CursorTo(static_cast<uint8_t>(w.origin_column + 1),
                     static_cast<uint8_t>(w.origin_row + i));
    // Repeats a blank 0x4E = 78 times, the width inside the frame. Clearing to the end of the line
    // would take the frame's right edge too.
    output_.WriteText("\x19 \x4e");
  }
  RestartWindow(w);
  // This goes to the window in current_, which is the one both callers pass in.
  CursorToTextPosition();
}

}  // namespace term
