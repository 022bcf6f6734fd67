/*
 * Writes the door's text to two sides at once, the local console and the caller's terminal, and
 * carries out the control codes embedded in it. WriteText and PutChar pass bytes through the
 * shared code reader, which may hold an unfinished code between calls; a completed code goes to
 * CarryOutCode, which uses the same cursor, clear and repeat methods that other code can call
 * directly. The console's text attribute is the one current colour. LastSentAttr remembers what
 * the caller's terminal was last given, so a colour change normally travels just before the next
 * output that needs it.
 */
#include "term/door_output.h"

#include <algorithm>

#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/screen.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"
#include "term/attr_sequence.h"
#include "term/caller_charset.h"
#include "term/frame_sets.h"
#include "term/screen_dump.h"

namespace term {
namespace {

using enum CodeReader::Command;
constexpr uint8_t kClearScreen = 0x0C;
constexpr uint8_t kAvatarLead = CodeReader::kAvatarLead;
constexpr uint8_t kRepeatChar = CodeReader::kRepeatChar;
constexpr uint8_t kBell = 0x07;

// Puts a flag back on every way out of a scope.
class FlagRestore {
 public:
  // The flag is held by reference and must outlive the guard.
  FlagRestore(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagRestore() { flag_ = saved_; }
  FlagRestore(const FlagRestore&) = delete;
  FlagRestore& operator=(const FlagRestore&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

char Byte(uint8_t b) {
  return static_cast<char>(b);
}

// A byte that PutChar shows and sends as a character: no code, no clear screen, no bell.
bool IsPlainChar(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b != kClearScreen && b != kAvatarLead && b != kRepeatChar && b != kBell;
}
// The cast keeps bytes of 0x80 and up from turning negative where char is signed. The index is not
// checked, so the caller must know the string is long enough.
uint8_t At(const std::string& s, std::size_t i) {
  return static_cast<uint8_t>(s[i]);
}

}  // namespace

DoorOutput::DoorOutput(runtime::ConsoleFacility& crt, runtime::Screen& screen,
                       runtime::DosCalls& dos, comm::PortLayer& port, comm::CallerPort& caller_port,
                       caller::TerminalSettings& settings)
    : crt_(crt),
      screen_(screen),
      dos_(dos),
      port_(port),
      caller_port_(caller_port),
      settings_(settings) {}

void DoorOutput::Send(std::string_view bytes) {
  if (!bytes.empty()) port_.PortSend(bytes);
}

// LastSentAttr is updated here, before anything goes out, so whoever calls this must send the
// result. Dropping it would leave the caller in the old colour while SendChar believes the new one
// is set.
std::string DoorOutput::AttrSequence() {
  const uint8_t attr = crt_.TextAttr();
  std::string s = AttrSequenceFor(settings_.Emulation, LastSentAttr, attr);
  LastSentAttr = attr;
  return s;
}

void DoorOutput::CheckCarrier() {
  if (!settings_.CarrierWatch || settings_.LocalMode) return;
  // Once per 256 characters: the 1st, 257th, 513th ...
  if (carrier_counter_ == 0 && !port_.PortCarrier()) caller_port_.CarrierLost();
  // The counter wraps from 255 to 0, and that zero makes the next test due.
  ++carrier_counter_;
}

void DoorOutput::PutChar(uint8_t b) {
  CheckCarrier();
  // This comes before the switch because a byte inside a code is data whatever its value: a
  // parameter of 0x0C must not clear the screen.
  if (codes_.InCode()) {
    PutCodeByte(b);
    return;
  }
  switch (b) {
    case kClearScreen:
      ClearScreen();
      return;
    case kAvatarLead:
    case kRepeatChar:
      codes_.Begin(b);
      return;
    case kBell:
      // The sysop hears the bell only when the caller is at the local keyboard.
      if (settings_.LocalMode) crt_.WriteChar(b);
      break;
    default:
      if (LocalSide()) crt_.WriteChar(b);
      break;
  }
  if (CallerSide()) SendChar(b);
}

void DoorOutput::SendChar(uint8_t b) {
  // Most characters go in the colour the caller already has, as the one byte they are.
  if (crt_.TextAttr() == LastSentAttr &&
      (b < 0x80 || settings_.CallerCharset != caller::CharsetKind::Utf8)) {
    const char c = Byte(b);
    port_.PortSend(std::string_view(&c, 1));
    return;
  }
  // Reached when the colour has changed, or for a byte such as 0xC4 under Utf8, which cannot go
  // out as it stands. Colour and character leave in one send, colour first.
  std::string out = AttrSequence();
  AppendCallerChar(out, b, settings_.CallerCharset);
  Send(out);
}

void DoorOutput::PutCodeByte(uint8_t b) {
  if (codes_.Take(b) != CodeReader::Step::Complete) return;
  // Repeats reset the code state, so the code is taken out of it first.
  const std::string code = codes_.Buffer();
  CarryOutCode(code);
  // The code ends here, and with it anything a repeated pattern left half-collected.
  codes_.End();
}

// Expects a completed code with its lead byte at index 0; the fixed indexes below rely on the
// reader having collected every parameter.
void DoorOutput::CarryOutCode(const std::string& code) {
  const std::size_t n = code.size();
  if (At(code, 0) == kRepeatChar) {
    RepeatText(code.substr(1, 1), At(code, 2));
    return;
  }
  switch (At(code, 1)) {
    case kSetAttr:
      // Only the console's attribute changes here; the caller's terminal follows when AttrSequence
      // is next sent.
      crt_.SetTextAttr(At(code, 2));
      break;
    case kBlinkOn:
      crt_.SetTextAttr(static_cast<uint8_t>(crt_.TextAttr() | 0x80));
      break;
    case kUp:
      CursorUp(1);
      break;
    case kDown:
      CursorDown(1);
      break;
    case kLeft:
      CursorLeft(1);
      break;
    case kRight:
      CursorRight(1);
      break;
    case kClearEol:
      ClearToEol();
      break;
    case kGoTo:
      // The code carries the row before the column, while CursorTo takes the column first.
      CursorTo(At(code, 3), At(code, 2));
      break;
    case kRepeatPattern:
      // The layout is lead, command, length, pattern, count. For a pattern "ab" repeated 3 times n
      // is 6, so the pattern is the 2 bytes from index 3 and the count is the byte at index 5.
      RepeatText(std::string_view(code).substr(3, n - 4), At(code, n - 1));
      break;
    default:
      break;
  }
}

// The code state is looked at again on each round, since any byte given to PutChar may begin or
// finish a code.
void DoorOutput::WriteText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (codes_.InCode() || !IsPlainChar(text[i])) {
      PutChar(static_cast<uint8_t>(text[i]));
      ++i;
    } else {
      i += PutChars(text.substr(i));
    }
  }
}

// Needs a non-empty text whose first character is plain, with no code open; it then takes at least
// one character, which keeps WriteText's loop moving.
std::size_t DoorOutput::PutChars(std::string_view text) {
  // The run ends where the carrier's next test is due, so that the test still comes before
  // the character it is made for.
  const bool watched = settings_.CarrierWatch && !settings_.LocalMode;
  // With the counter at 250 the limit is 6, so a run of 10 goes out as 6 and then 4, and the test
  // falls before the seventh character.
  const std::size_t limit = watched ? 256U - carrier_counter_ : text.size();
  std::size_t n = 1;
  while (n < text.size() && n < limit && IsPlainChar(text[n])) ++n;
  CheckCarrier();
  // CheckCarrier has already counted the first character of the run, so only the other n - 1 are
  // added.
  if (watched) carrier_counter_ = static_cast<uint8_t>(carrier_counter_ + n - 1);
  const std::string_view run = text.substr(0, n);
  // The local console takes the run in one write; the caller gets each character as PutChar
  // sends it.
  if (LocalSide()) crt_.Write(run);
  if (CallerSide()) {
    for (const char c : run) SendChar(static_cast<uint8_t>(c));
  }
  return n;
}

void DoorOutput::WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

void DoorOutput::ClearScreen() {
  if (LocalSide()) crt_.ClearWindow();
  if (CallerSide()) {
    // The colour goes first because many terminals clear to the current background colour.
    Send(AttrSequence());
    // The home is for VT-style terminals, which clear without moving the cursor.
    Send(Ansi() ? "\x1b[2J\x1b[H" : "\f");
  }
  // Makes the next output state its colour afresh instead of relying on the terminal to have kept
  // it through the clear.
  LastSentAttr = caller::AttrUnknown;
}

void DoorOutput::ClearToEol() {
  if (LocalSide()) crt_.ClearToEol();
  if (!CallerSide()) return;
  if (Ansi()) {
    Send(AttrSequence() + "\x1b[K");
  } else if (Avatar()) {
    Send(AttrSequence() + "\x16\x07");
  }
}

void DoorOutput::CursorTo(uint8_t column, uint8_t row) {
  if (LocalSide()) crt_.GotoXY(column, row);
  if (CallerSide()) SendCursorTo(column, row);
}

// Column 5, row 10 goes out as ESC[10;5H: both protocols want the row first. A terminal with
// neither gets nothing.
void DoorOutput::SendCursorTo(uint8_t column, uint8_t row) {
  if (Ansi()) {
    Send("\x1b[" + runtime::NumText(row) + ";" + runtime::NumText(column) + "H");
  } else if (Avatar()) {
    Send(std::string{Byte(kAvatarLead), Byte(kGoTo), Byte(row), Byte(column)});
  }
}

// Positions count from 1 within the current window, and a move stops at its edge: 5 to the right
// from column 78 of 80 ends at 80.
void DoorOutput::MoveLocal(int columns, int rows) {
  const runtime::ConsoleWindow& w = crt_.Window();
  const int width = w.right - w.left + 1;
  const int height = w.bottom - w.top + 1;
  const int x = std::clamp(crt_.WhereX() + columns, 1, width);
  const int y = std::clamp(crt_.WhereY() + rows, 1, height);
  crt_.GotoXY(x, y);
}

// dx and dy give the direction of a single step and count its length. A terminal with neither ANSI
// nor AVATAR gets nothing here; the methods below add plain characters for it where they can.
void DoorOutput::CursorMove(int dx, int dy, char ansi_final, char avatar_code, uint8_t count) {
  if (LocalSide()) MoveLocal(dx * count, dy * count);
  if (!CallerSide()) return;
  if (Ansi()) {
    Send("\x1b[" + runtime::NumText(count) + ansi_final);
  } else if (Avatar()) {
    // A one-step move repeated: AVATAR has no counted moves.
    Send(std::string{Byte(kAvatarLead), Byte(kRepeatPattern), 2, Byte(kAvatarLead), avatar_code,
                     Byte(count)});
  }
}

void DoorOutput::CursorUp(uint8_t count) {
  CursorMove(0, -1, 'A', kUp, count);
}

void DoorOutput::CursorDown(uint8_t count) {
  CursorMove(0, 1, 'B', kDown, count);
  if (CallerSide() && !Ansi() && !Avatar()) Send("\n");
}

void DoorOutput::CursorLeft(uint8_t count) {
  CursorMove(-1, 0, 'D', kLeft, count);
  if (CallerSide() && !Ansi() && !Avatar()) {
    for (int i = 0; i < count; ++i) Send("\b");
  }
}

void DoorOutput::CursorRight(uint8_t count) {
  CursorMove(1, 0, 'C', kRight, count);
  if (CallerSide() && !Ansi() && !Avatar()) {
    for (int i = 0; i < count; ++i) Send(" ");
  }
}

void DoorOutput::RepeatText(std::string_view pattern, uint8_t count) {
  // Closes any code still open, so that WriteText reads the pattern as fresh text and not as more
  // bytes of that code.
  codes_.End();
  pattern = pattern.substr(0, CodeReader::kBufferSize);
  // A repeated single move becomes one counted move: 10 times left is CursorLeft(10). These tests
  // stand before the depth check, so such moves still work inside a repeated pattern.
  if (pattern == "\x16\x05") return CursorLeft(count);
  if (pattern == "\x16\x06") return CursorRight(count);
  if (pattern == "\x16\x03") return CursorUp(count);
  if (pattern == "\x16\x04") return CursorDown(count);
  // Repeats inside a repeated pattern would multiply without bound: only the outer one runs.
  if (repeat_depth_ > 0) return;
  const DepthGuard depth(repeat_depth_);
  const auto write_out = [&] {
    for (int i = 0; i < count; ++i) WriteText(pattern);
  };
  if (!Avatar()) {
    write_out();
    return;
  }
  // An AVATAR terminal does the repeating itself, so it is sent the pattern once with its count.
  if (CallerSide()) {
    std::string out = AttrSequence();
    // The codes count characters, whatever bytes a character takes on the caller's side.
    if (pattern.size() == 1) {
      out += Byte(kRepeatChar);
      AppendCallerChar(out, static_cast<uint8_t>(pattern[0]), settings_.CallerCharset);
    } else {
      out += {Byte(kAvatarLead), Byte(kRepeatPattern), Byte(static_cast<uint8_t>(pattern.size()))};
      out += CallerPattern(pattern, settings_.CallerCharset);
    }
    out += Byte(count);
    Send(out);
  }
  if (LocalSide()) {
    // The caller already has the repeat code; holding LocalMode on keeps the written-out copy from
    // being sent as well. It also suspends the carrier test and its count meanwhile.
    const FlagRestore local(settings_.LocalMode, true);
    write_out();
  }
}

void DoorOutput::DrawBox(uint8_t left, uint8_t top, uint8_t width, uint8_t height,
                         uint8_t frame_set, uint8_t attribute, bool fill) {
  // Frame sets are numbered from 1.
  const FrameSet& f = FrameSets.at(static_cast<std::size_t>(frame_set - 1));
  const uint8_t kept = crt_.TextAttr();
  crt_.SetTextAttr(attribute);
  // Width and height must be at least 2, to hold the two borders. With left 10 and width 20, inner
  // is 18 and right is 29.
  const auto inner = static_cast<uint8_t>(width - 2);
  const auto right = static_cast<uint8_t>(left + width - 1);
  CursorTo(left, top);
  WriteText(std::string{Byte(f.top_left), Byte(kRepeatChar), Byte(f.horizontal), Byte(inner),
                        Byte(f.top_right)});
  for (int i = 1; i <= height - 2; ++i) {
    const auto row = static_cast<uint8_t>(top + i);
    CursorTo(left, row);
    WriteText(std::string(1, Byte(f.vertical)));
    // The spaces carry the cursor to the right border; without fill the cursor jumps there and
    // leaves what is inside the box untouched.
    if (fill) {
      RepeatText(" ", inner);
    } else {
      CursorTo(right, row);
    }
    WriteText(std::string(1, Byte(f.vertical)));
  }
  CursorTo(left, static_cast<uint8_t>(top + height - 1));
  WriteText(std::string{Byte(f.bottom_left), Byte(kRepeatChar), Byte(f.horizontal), Byte(inner),
                        Byte(f.bottom_right)});
  crt_.SetTextAttr(kept);
}

ScreenBlock DoorOutput::SaveBlock(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) const {
  // The cursor and colour are kept with the cells so that RestoreBlock can put them back too.
  const DumpCursor cursor{crt_.WhereX(), crt_.WhereY(), crt_.TextAttr()};
  return ReadScreenBlock(crt_.machine().mem(), screen_.VideoMemory(), screen_.ScreenCols(),
                         DumpRect{left, top, right, bottom}, cursor);
}

void DoorOutput::RestoreBlock(const ScreenBlock& block) {
  const DumpRect& r = block.rect;
  const std::size_t width = block.Width();
  if (LocalSide()) {
    WriteScreenBlock(crt_.machine().mem(), screen_.VideoMemory(), screen_.ScreenCols(), block);
  }
  // The caller gets what the dump's codes and characters would send.
  crt_.SetTextAttr(runtime::TextAttr(runtime::Black, runtime::Black));
  for (std::size_t i = 0; i < block.Height(); ++i) {
    // Only the caller's cursor is moved, as the local cells were written straight to video memory.
    if (CallerSide()) SendCursorTo(r.left, static_cast<uint8_t>(r.top + i));
    for (std::size_t j = 0; j < width; ++j) {
      // Each cell is a character byte followed by its attribute. In a block 10 wide, row 1, column
      // 2 starts at (10 + 2) * 2 = 24, with its attribute at 25.
      const std::size_t cell = (i * width + j) * 2;
      crt_.SetTextAttr(block.cells.at(cell + 1));
      CheckCarrier();
      if (!CallerSide()) continue;
      std::string out = AttrSequence();
      out += Byte(CellShownToCaller(block.cells.at(cell)));
      Send(out);
    }
  }
  CursorTo(block.cursor.column, block.cursor.row);
  // Comes last, since the loop has left the console's attribute at that of the final cell.
  crt_.SetTextAttr(block.cursor.attribute);
}

void DoorOutput::ScreenDump(std::string_view file_name, uint8_t left, uint8_t top, uint8_t right,
                            uint8_t bottom) {
  const std::vector<uint8_t> stream = ScreenDumpStream(SaveBlock(left, top, right, bottom));
  const runtime::DosResult file = dos_.Create(file_name);
  // When the file cannot be created the dump is dropped without any report to the code that asked
  // for it.
  if (!file.ok()) return;
  dos_.Write(file.value, stream);
  dos_.Close(file.value);
}

}  // namespace term
