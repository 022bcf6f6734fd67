/*
 * Provides a text window on the BIOS screen. Output goes straight into video memory at the cursor,
 * wrapping and scrolling inside the window, while keys come from the BIOS one byte at a time.
 * Callers count columns and rows from 1 within the window; the BIOS counts from 0 on the screen,
 * and the methods convert between the two. Start must run before other calls, as it fixes the
 * mode, attribute and window they use. Write and ReadKey pass through CheckBreak, which can end
 * the program.
 */
#include "runtime/console_facility.h"

#include <span>

#include "machine/bios_data_area.h"
#include "machine/pc.h"

namespace runtime {
namespace {

using machine::Regs;

bool is_text_mode(uint8_t mode) {
  return mode <= 3 || mode == 7;
}

}  // namespace

ConsoleFacility::ConsoleFacility(machine::Pc& m) : m_(m) {}

void ConsoleFacility::Start() {
  Regs r;
  r.ax.set_h(0x0F);
  m_.intr(0x10, r);
  // A text mode is left alone, so its screen contents survive; a graphics mode is replaced by mode
  // 3. This comes first because the attribute and the screen size read below depend on the mode.
  if (!is_text_mode(r.ax.l())) {
    Regs set;
    set.ax = 0x0003;
    m_.intr(0x10, set);
  }

  Regs under;
  under.ax.set_h(0x08);
  m_.intr(0x10, under);
  // Dropping bit 7 keeps new text from blinking: 0x9F under the cursor becomes 0x1F.
  attr_ = static_cast<uint8_t>(under.ax.h() & 0x7F);

  window_ = ConsoleWindow{1, 1, ScreenWidth(), ScreenHeight()};

  // Ctrl-Break only raises a flag; the facility acts on it at its next read or write.
  Regs get;
  get.ax = 0x351B;
  m_.intr(0x21, get);
  // The old vector has to be fetched before SetBreakVector replaces it, since both the exit step
  // and SwapVectors put it back.
  break_previous_ = machine::FarPtr{get.es, get.bx};
  break_mine_ = m_.install_handler([this](Regs&) { break_flag_ = true; });
  SetBreakVector(break_mine_);
  // The step uses this object, so the facility must still exist when the exit chain runs.
  m_.exit_chain().push([this] { SetBreakVector(break_previous_); });
}

void ConsoleFacility::SetBreakVector(machine::FarPtr target) {
  Regs set;
  set.ax = 0x251B;
  set.ds = target.seg;
  set.dx = target.off;
  m_.intr(0x21, set);
}

// Each call flips between the two handlers, so calls belong in pairs around the child. Before
// Start there is no handler to exchange and nothing happens.
void ConsoleFacility::SwapVectors() {
  if (break_mine_.is_null()) return;
  vectors_swapped_ = !vectors_swapped_;
  SetBreakVector(vectors_swapped_ ? break_previous_ : break_mine_);
}

uint8_t ConsoleFacility::ScreenWidth() const {
  return static_cast<uint8_t>(m_.mem().read16(machine::bda::at(machine::bda::kVideoColumns)));
}

uint8_t ConsoleFacility::ScreenHeight() const {
  // The BIOS stores the number of the last row counted from 0, so 24 means 25 rows.
  return static_cast<uint8_t>(m_.mem().read8(machine::bda::at(machine::bda::kVideoRows)) + 1);
}

uint8_t ConsoleFacility::VideoMode() const {
  return m_.mem().read8(machine::bda::at(machine::bda::kVideoMode));
}

machine::FarPtr ConsoleFacility::VideoMemory() const {
  return machine::FarPtr{
      VideoMode() == 7 ? machine::memmap::kMonoVideoSeg : machine::memmap::kColourVideoSeg, 0};
}

// A window that is inverted or reaches off the screen is ignored, leaving the old window and
// cursor in place. An accepted one moves the cursor to its top left corner.
void ConsoleFacility::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || left > right || top > bottom || right > ScreenWidth() ||
      bottom > ScreenHeight()) {
    return;
  }
  window_ = ConsoleWindow{static_cast<uint8_t>(left), static_cast<uint8_t>(top),
                          static_cast<uint8_t>(right), static_cast<uint8_t>(bottom)};
  GotoXY(1, 1);
}

// The cursor of page 0 is read and placed where the BIOS keeps it, as the video BIOS itself
// does: a character written costs no call of the video BIOS.
std::pair<uint8_t, uint8_t> ConsoleFacility::Cursor() const {
  // The row is in the high byte and the column in the low one: 0x0A05 is row 10, column 5, both
  // from 0.
  const uint16_t at = m_.mem().read16(machine::bda::at(machine::bda::kCursorPos));
  return {static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>(at >> 8)};
}

void ConsoleFacility::SetCursor(uint8_t column0, uint8_t row0) {
  const machine::FarPtr at = machine::bda::at(machine::bda::kCursorPos);
  const auto position = static_cast<uint16_t>((row0 << 8) | column0);
  if (m_.mem().read16(at) == position) return;
  m_.mem().write16(at, position);
  // Moving the cursor is doing something, not just asking.
  m_.note_activity();
}

void ConsoleFacility::GotoXY(int column, int row) {
  // In a window whose left edge is 18, column 2 is screen column 19, which is stored as 18. A
  // target outside the window leaves the cursor where it was.
  const int x = window_.left + column - 1;
  const int y = window_.top + row - 1;
  if (column < 1 || row < 1 || x > window_.right || y > window_.bottom) return;
  SetCursor(static_cast<uint8_t>(x - 1), static_cast<uint8_t>(y - 1));
}

uint8_t ConsoleFacility::WhereX() const {
  // Undoes GotoXY's conversion: a stored 18 with the left edge at 18 gives 18 + 2 - 18 = 2.
  return static_cast<uint8_t>(Cursor().first + 2 - window_.left);
}

uint8_t ConsoleFacility::WhereY() const {
  return static_cast<uint8_t>(Cursor().second + 2 - window_.top);
}

void ConsoleFacility::TextColor(uint8_t foreground) {
  // Bits 4 to 6, the background, are kept, and bit 7 comes from the argument, so a plain colour
  // also ends blinking: 0x97 with colour 12 becomes 0x1C.
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (foreground & 0x8F));
}

void ConsoleFacility::TextBackground(uint8_t background) {
  // Three bits are used, so background 9 gives the same as 1; the blink bit and the foreground
  // stay.
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((background << 4) & 0x70));
}

void ConsoleFacility::ScrollWindowUp(uint8_t lines) {
  Regs r;
  r.ax.set_h(0x06);
  r.ax.set_l(lines);  // 0 blanks the whole window
  r.bx.set_h(attr_);
  r.cx.set_h(static_cast<uint8_t>(window_.top - 1));
  r.cx.set_l(static_cast<uint8_t>(window_.left - 1));
  r.dx.set_h(static_cast<uint8_t>(window_.bottom - 1));
  r.dx.set_l(static_cast<uint8_t>(window_.right - 1));
  m_.intr(0x10, r);
}

// The position is tracked in x and y, counted from 0 on the screen, and stored once at the end.
// Carriage return, line feed, backspace and bell act as controls; other bytes are drawn as
// characters.
void ConsoleFacility::Write(std::string_view text) {
  CheckBreak();
  const auto cursor = Cursor();
  uint8_t x = cursor.first;
  uint8_t y = cursor.second;
  const uint8_t cols = ScreenWidth();
  // The video segment's 64 KiB, as a cell's offset reaches it.
  const std::span<uint8_t> video = m_.mem().span(VideoMemory(), 0x10000);
  const auto new_line = [&] {
    // On the window's last row the contents move up and y stays, so text never runs below the
    // window.
    if (y + 1 >= window_.bottom) {
      ScrollWindowUp(1);
    } else {
      ++y;
    }
  };
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case 0x07: {
        Regs bell;
        bell.ax = 0x0E07;
        m_.intr(0x10, bell);
        break;
      }
      case 0x08:
        // Backspace only moves the cursor, erasing nothing, and stops at the window's left edge.
        if (x + 1 > window_.left) --x;
        break;
      case 0x0D:
        x = static_cast<uint8_t>(window_.left - 1);
        break;
      case 0x0A:
        new_line();
        break;
      default: {
        // Column 5 of row 1, counted from 0 on 80 columns, is at (80 + 5) * 2 = 170. The 16-bit
        // casts keep both indexes inside the 64 KiB span.
        const auto at = static_cast<uint16_t>((y * cols + x) * 2);
        video[at] = c;
        video[static_cast<uint16_t>(at + 1)] = attr_;
        // The wrap happens right after the last column is filled, so a character in the bottom
        // right corner scrolls the window at once.
        if (x + 1 >= window_.right) {
          x = static_cast<uint8_t>(window_.left - 1);
          new_line();
        } else {
          ++x;
        }
      }
    }
  }
  SetCursor(x, y);
}

void ConsoleFacility::WriteChar(uint8_t c) {
  // Most characters are shown where the cursor is and move it one column on its row.
  const bool moves_cursor = c == 0x07 || c == 0x08 || c == 0x0A || c == 0x0D;
  const auto [x, y] = Cursor();
  // This short way is for characters that cannot wrap. The last column, control characters and a
  // raised break flag go through Write, which handles all three.
  if (!break_flag_ && !moves_cursor && x + 1 < window_.right) {
    machine::Memory& mem = m_.mem();
    const auto at = static_cast<uint16_t>((y * ScreenWidth() + x) * 2);
    const machine::FarPtr video = VideoMemory();
    mem.write8(video.plus(at), c);
    mem.write8(video.plus(static_cast<uint16_t>(at + 1)), attr_);
    SetCursor(static_cast<uint8_t>(x + 1), y);
    return;
  }
  const char ch = static_cast<char>(c);
  Write(std::string_view(&ch, 1));
}

void ConsoleFacility::WriteLine(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void ConsoleFacility::ClearWindow() {
  // The blanks take the current attribute, so the colour has to be set before clearing.
  ScrollWindowUp(0);
  GotoXY(1, 1);
}

void ConsoleFacility::ClearToEol() {
  const auto [x, y] = Cursor();
  const uint8_t cols = ScreenWidth();
  const machine::FarPtr video = VideoMemory();
  // x counts from 0 and right from 1, so the loop includes the window's last column. The cursor
  // does not move, and nothing wraps.
  for (int c = x; c < window_.right; ++c) {
    const auto at = static_cast<uint16_t>((y * cols + c) * 2);
    m_.mem().write8(video.plus(at), ' ');
    m_.mem().write8(video.plus(static_cast<uint16_t>(at + 1)), attr_);
  }
}

// A scan code still owed by ReadKey counts as a key. Otherwise the BIOS is only asked, and the key
// stays in its buffer.
bool ConsoleFacility::KeyPressed() {
  if (has_pending_scan_) return true;
  Regs r;
  r.ax.set_h(0x01);
  m_.intr(0x16, r);
  return !r.zero();
}

// Waits for a key. One without a character gives 0 first and its scan code on the next call: Down
// returns 0, then 0x50.
uint8_t ConsoleFacility::ReadKey() {
  CheckBreak();
  if (has_pending_scan_) {
    has_pending_scan_ = false;
    return pending_scan_;
  }
  Regs r;
  r.ax.set_h(0x00);
  m_.intr(0x16, r);
  // The break may have come while the BIOS was waiting, so it is looked at again before the key is
  // handed out.
  CheckBreak();
  if (r.ax.l() == 0) {
    has_pending_scan_ = true;
    pending_scan_ = r.ax.h();
  }
  return r.ax.l();
}

void ConsoleFacility::CheckBreak() {
  if (!break_flag_) return;
  // Cleared before the Write below, which calls CheckBreak itself and would otherwise recurse
  // without end.
  break_flag_ = false;
  // Empty the keyboard buffer: the head catches up with the tail.
  machine::Memory& mem = m_.mem();
  mem.write16(machine::bda::at(machine::bda::kKbdHead),
              mem.read16(machine::bda::at(machine::bda::kKbdTail)));
  has_pending_scan_ = false;
  Write("^C\r\n");
  m_.halt(kBreakExitCode);
}

void ConsoleFacility::Delay(uint32_t ms) {
  m_.delay_ms(ms);
}

void ConsoleFacility::Sound(uint32_t freq_hz) {
  if (freq_hz == 0) return;
  // The timer counts down from this value: 440 Hz gives 2711, or 0x0A97, sent as 0x97 and then
  // 0x0A. A frequency of 0 returns early and leaves the speaker as it is.
  const uint32_t divisor = 1193181 / freq_hz;
  m_.out8(0x43, 0xB6);
  m_.out8(0x42, static_cast<uint8_t>(divisor & 0xFF));
  m_.out8(0x42, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  // Bits 0 and 1 open the timer gate and the speaker; the port is read first so that its other
  // bits stay unchanged.
  m_.out8(0x61, static_cast<uint8_t>(m_.in8(0x61) | 0x03));
}

void ConsoleFacility::NoSound() {
  m_.out8(0x61, static_cast<uint8_t>(m_.in8(0x61) & 0xFC));
}

}  // namespace runtime
