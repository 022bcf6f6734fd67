/*
 * Shows one display file, a byte at a time. Run reads blocks and feeds Handle, which prints text,
 * skips hidden text or passes a code to CarryOutCode; a command with a parameter first gathers it
 * in ParameterByte and then goes to CarryOutParameter. This state lives in members, so a command
 * may be split between two blocks. To end or jump, a command just sets stop_ or moved_, and Run
 * acts on it after the byte. position_ counts the text bytes dealt with, so that Call knows where
 * to return.
 */
#include "term/display_run.h"

#include <algorithm>

#include "caller/run_state.h"
#include "caller/time_keeping.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/screen.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"
#include "term/display_file.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_editor.h"

namespace term {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCommandLead = 0x15;
// Bytes beyond this are still consumed, but not kept.
constexpr std::size_t kParameterLimit = 255;
constexpr std::size_t kProgramLimit = 80;
constexpr std::size_t kArgumentsLimit = 128;
constexpr uint8_t kTypedLineLimit = 80;

// Every key but 0: the keys WaitForKey accepts until a display sets its own.
std::string AllKeys() {
  std::string keys;
  for (int k = 1; k <= 0xFF; ++k) keys.push_back(static_cast<char>(k));
  return keys;
}

char Byte(uint8_t b) {
  return static_cast<char>(b);
}

}  // namespace

DisplayRun::DisplayRun(DisplayFile& viewer, const DisplayFile::Context& with, uint16_t handle,
                       machine::FarPtr block, int32_t base, int16_t selector)
    : viewer_(viewer),
      with_(with),
      handle_(handle),
      block_(block),
      base_(base),
      valid_keys_(AllKeys()),
      selector_(selector) {}

void DisplayRun::Run() {
  machine::Memory& mem = with_.crt.machine().mem();
  for (;;) {
    const runtime::DosResult got =
        with_.dos.Read(handle_, mem.span(block_, DisplayFile::kBlockBytes));
    if (!got.ok() || got.value == 0) return;
    const auto bytes = mem.span(block_, got.value);
    for (const uint8_t b : bytes) {
      Handle(b);
      if (stop_) return;
      // The rest of the block belongs to the old position.
      if (moved_) break;
    }
    if (moved_) {
      moved_ = false;
      // Positions count from the text's start: 20 in text that begins at 1104 seeks to 1124. One
      // past the file's end makes the next read return 0 and ends the display.
      const uint32_t at = static_cast<uint32_t>(base_) + position_;
      if (!with_.dos.Seek(handle_, static_cast<int32_t>(at), 0).ok()) return;
    }
  }
}

void DisplayRun::Handle(uint8_t b) {
  if (collecting_) {
    ParameterByte(b);
    return;
  }
  const int p = previous_;
  previous_ = b;
  // Tested before show_, since this is what brings a hidden line to its end.
  if (b == kLf && p == kCr) {
    ++position_;
    LineEnd();
  } else if (!show_) {
    // Hidden bytes are counted, but commands among them do nothing. Several ShowIf commands on a
    // line thus all have to hold: the first that fails hides the rest.
    ++position_;
  } else if (in_code_) {
    // Two, as the lead byte was not counted when it came. This precedes the command because Return
    // puts its own value in position_.
    position_ += 2;
    in_code_ = false;
    CarryOutCode(b);
  } else if (b == kCommandLead && !with_.out.InCode()) {
    // Inside an AVATAR code the byte is the code's own, an attribute 15h for one.
    in_code_ = true;
  } else {
    with_.out.PutChar(b);
    ++position_;
  }
}

void DisplayRun::LineEnd() {
  if (show_) with_.out.WriteLine("");
  if (viewer_.MorePrompt && show_) {
    ++line_counter_;
    // A page length of 0 is a screen without end: no prompts.
    const uint8_t page = with_.run.PageLength;
    if (page != 0 && line_counter_ % page == page - 1) AskMore();
  }
  // Hiding lasts no longer than the line.
  show_ = true;
}

void DisplayRun::AskMore() {
  const uint8_t kept = with_.crt.TextAttr();
  with_.out.WriteText("\x16\x01\x07More [Y,n,=]? ");
  with_.crt.SetTextAttr(kept);
  const uint8_t answer = with_.util.UpCaseChar(with_.in.GetKey());
  // Each answer blanks the prompt line and goes back to its first column.
  if (answer == 'N') {
    // The count covers the prompt's 14 columns plus the answer: 16 with "No", 15 with "=" and 17
    // with "Yes".
    with_.out.WriteText("No\r\x19 \x10\r");
    // Ends this display only; one that showed it as a nested file goes on.
    stop_ = true;
  } else if (answer == '=') {
    with_.out.WriteText("=\r\x19 \x0f\r");
    // Kept in the viewer, so it also holds for the displays after this one.
    viewer_.MorePrompt = false;
  } else {
    with_.out.WriteText("Yes\r\x19 \x11\r");
  }
}

void DisplayRun::Write(const std::string& text) {
  with_.out.WriteText(text);
}

void DisplayRun::CarryOutCode(uint8_t byte) {
  const auto code = static_cast<DisplayCode>(byte);
  if (TakesParameter(code)) {
    collecting_ = true;
    command_ = code;
    parameter_.clear();
    consumed_ = 0;
    kept_previous_ = false;
    kept_current_ = false;
    return;
  }
  const caller::CallerRecord& c = with_.run.caller;
  const caller::DateStamp& now = with_.time.Now();
  switch (code) {
    case DisplayCode::HomePhone:
      Write(c.HomePhone);
      break;
    case DisplayCode::Wait500Ms:
      with_.crt.Delay(500);
      break;
    case DisplayCode::Stop:
      stop_ = true;
      break;
    case DisplayCode::Node:
      Write(runtime::NumText(c.Node));
      break;
    case DisplayCode::Password:
      Write(c.Password);
      break;
    case DisplayCode::Location:
      Write(c.Location);
      break;
    case DisplayCode::UserName:
      Write(c.UserName);
      break;
    case DisplayCode::ComPort:
      Write(runtime::NumText(c.ComPort));
      break;
    case DisplayCode::AccessLevel:
      Write(runtime::NumText(c.AccessLevel));
      break;
    case DisplayCode::Baud:
      Write(runtime::NumText(c.Baud));
      break;
    case DisplayCode::DataPhone:
      Write(c.DataPhone);
      break;
    case DisplayCode::WaitForKey:
      // ValidKeys stores its list in capitals, so the key is compared in capitals too, while
      // last_key_ keeps the case typed. Key 0 is not in the starting list.
      do {
        last_key_ = with_.in.GetKey();
      } while (!any_key_ &&
               valid_keys_.find(Byte(with_.util.UpCaseChar(last_key_))) == std::string::npos);
      break;
    case DisplayCode::Date:
      Write(runtime::ZeroPadNum(now.month, 2) + "/" + runtime::ZeroPadNum(now.day, 2) + "/" +
            runtime::NumText(now.year));
      break;
    case DisplayCode::MinutesLeft:
      Write(runtime::NumText(with_.in.SecondsLeft() / 60));
      break;
    case DisplayCode::Time:
      Write(runtime::ZeroPadNum(now.hour, 2) + ":" + runtime::ZeroPadNum(now.minute, 2) + ":" +
            runtime::ZeroPadNum(now.second, 2));
      break;
    case DisplayCode::Wait250Ms:
      with_.crt.Delay(250);
      break;
    case DisplayCode::Wait1000Ms:
      with_.crt.Delay(1000);
      break;
    case DisplayCode::AnyKeyOn:
      any_key_ = true;
      break;
    case DisplayCode::AnyKeyOff:
      any_key_ = false;
      break;
    case DisplayCode::LastKey:
      if (last_key_ != 0) Write(std::string(1, Byte(last_key_)));
      break;
    case DisplayCode::ShowIfKeyWaiting:
      show_ = with_.in.KeyWaiting();
      break;
    case DisplayCode::FlushInput:
      viewer_.FlushInput();
      break;
    case DisplayCode::InputLine:
      typed_line_ = with_.editor.InputLine("", kTypedLineLimit);
      break;
    case DisplayCode::Return:
      // A return with no call before it has nowhere to go.
      if (return_position_) {
        // One position is kept: a further Call replaces it, and a return does not clear it.
        position_ = *return_position_;
        moved_ = true;
      }
      break;
    case DisplayCode::MoreOn:
      viewer_.MorePrompt = true;
      break;
    case DisplayCode::MoreOff:
      viewer_.MorePrompt = false;
      break;
    case DisplayCode::Alias:
      Write(c.Alias);
      break;
    case DisplayCode::SaveCursor:
      saved_cursor_.emplace(with_.crt.WhereX(), with_.crt.WhereY());
      break;
    case DisplayCode::RestoreCursor:
      if (saved_cursor_) with_.out.CursorTo(saved_cursor_->first, saved_cursor_->second);
      break;
    default:
      break;  // no command: both bytes are dropped
  }
}

void DisplayRun::ParameterByte(uint8_t b) {
  // Made CR before it is kept, which is how QueueKeys can queue an Enter.
  if (b == '|') b = kCr;
  const int p = previous_;
  previous_ = b;
  kept_previous_ = kept_current_;
  kept_current_ = parameter_.size() < kParameterLimit;
  if (kept_current_) parameter_.push_back(Byte(b));
  ++consumed_;
  const bool line_end = b == kLf && p == kCr;
  // A space as the first byte is kept, so a key list can begin with one.
  const bool space_end = b == ' ' && parameter_.size() > 1;
  if (!line_end && !space_end) return;

  // The line end that closes a parameter is neither printed nor passed to LineEnd. A ShowIf
  // command ended that way therefore governs the next line.
  collecting_ = false;
  // Added before the command runs, as Call saves this position for its return.
  position_ += consumed_;
  // Only the terminator bytes the parameter kept are taken off again.
  std::size_t drop = kept_current_ ? 1 : 0;
  if (line_end && kept_previous_) ++drop;
  parameter_.resize(parameter_.size() - std::min(drop, parameter_.size()));
  CarryOutParameter(command_, parameter_);
}

void DisplayRun::CarryOutParameter(DisplayCode command, const std::string& s) {
  runtime::Utilities& util = with_.util;
  switch (command) {
    case DisplayCode::ValidKeys:
      // An empty list would let WaitForKey take no key at all.
      valid_keys_ = s.empty() ? AllKeys() : util.UpCaseText(s);
      break;
    case DisplayCode::ShowIfLastKey:
      show_ = util.UpCaseText(s).find(Byte(util.UpCaseChar(last_key_))) != std::string::npos;
      break;
    case DisplayCode::Jump:
      Jump(runtime::NumberOrZero(s));
      break;
    case DisplayCode::ShowIfFile:
      if (!util.FileExists(s)) show_ = false;
      break;
    case DisplayCode::ShowIfFolder:
      if (!util.DirExists(s)) show_ = false;
      break;
    case DisplayCode::DeleteFile:
      util.DeleteFile(s);
      break;
    case DisplayCode::RunProgram:
      RunProgramCommand(s);
      break;
    case DisplayCode::ShowIfTyped:
      show_ = util.UpCaseText(typed_line_) == util.UpCaseText(s);
      break;
    case DisplayCode::ShowFile:
      // The nested display starts with selector 1, not this one's, and with its own key list.
      viewer_.ShowDisplayFile(s, 1);
      break;
    case DisplayCode::Call:
      // Has to come before Jump, which overwrites position_.
      return_position_ = position_;
      Jump(runtime::NumberOrZero(s));
      break;
    case DisplayCode::ShowIfSelector:
      if (const auto v = runtime::ValNumber(s)) {
        // Compared as signed 16-bit numbers, so 65535 matches a selector of -1. Text that is not a
        // number leaves show_ alone.
        show_ = static_cast<int16_t>(static_cast<uint32_t>(*v) & 0xFFFF) == selector_;
      }
      break;
    case DisplayCode::SetSelector:
      if (const auto v = runtime::ValNumber(s)) {
        selector_ = static_cast<int16_t>(static_cast<uint32_t>(*v) & 0xFFFF);
      }
      break;
    case DisplayCode::QueueRandomKey:
      if (!s.empty()) with_.in.AddPending(std::string(1, viewer_.RandomByte(s)));
      break;
    case DisplayCode::QueueKeys:
      with_.in.AddPending(s);
      break;
    default:
      break;
  }
}

void DisplayRun::Jump(int32_t target) {
  // Positions count forward from the display text; one before it is past every end.
  if (target < 0) {
    stop_ = true;
    return;
  }
  // Only notes the target; Run seeks once the byte is finished.
  position_ = static_cast<uint32_t>(target);
  moved_ = true;
}

void DisplayRun::RunProgramCommand(std::string s) {
  if (s.empty()) return;  // no program named
  runtime::ConsoleFacility& crt = with_.crt;
  runtime::SavedScreen saved;
  // The program may draw over everything, so the screen is saved first and put back after it.
  with_.screen.SaveScreen(saved);
  crt.SetWindow(1, 1, with_.screen.ScreenCols(), 25);
  crt.SetTextAttr(runtime::LightGray);
  crt.ClearWindow();
  // A space would have ended the parameter, so "_" stands for it until here, before the split:
  // "PROG_/x" gives the program "PROG" and the arguments " /x".
  std::replace(s.begin(), s.end(), '_', ' ');
  const std::size_t space = s.find(' ');
  const std::string program = s.substr(0, std::min(space, kProgramLimit));
  // The arguments keep their leading space, as a DOS command tail does; the exec hands them
  // to the program as its arguments, with no shell between.
  const std::string arguments =
      space == std::string::npos ? std::string() : s.substr(space, kArgumentsLimit);
  with_.util.RunProgram(program, arguments);
  with_.screen.RestoreScreen(saved);
}

}  // namespace term
