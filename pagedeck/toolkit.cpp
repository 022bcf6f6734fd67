/*
 * Holds the toolkit's basic services: finding a cell's attribute in video memory, copying the
 * whole screen out and back, and hiding the cursor. Text goes through the console, so it is placed
 * relative to the current window, while the copies and CellAttr address the screen itself.
 */
#include "pagedeck/toolkit.h"

#include <algorithm>

#include "machine/bios_data_area.h"
#include "machine/pc.h"

namespace pagedeck {

using machine::Regs;

std::string RepeatChar(uint8_t n, uint8_t character) {
  return std::string(n, static_cast<char>(character));
}

// An 11-character title counts as 12, so with x2 at 62 it starts in column 50 and ends in column
// 60.
uint8_t TitleColumn(uint8_t /*x1*/, uint8_t x2, std::string_view title) {
  const auto length = static_cast<uint8_t>(title.size());
  const auto even = static_cast<uint8_t>(length + (length & 1U));
  return static_cast<uint8_t>(x2 - even);
}

Toolkit::Toolkit(runtime::ConsoleFacility& crt) : crt_(crt) {}

// Each cell is a character byte followed by its attribute, hence the final 1: column 1 of row 2 is
// at 160 + 0 + 1 = 161.
machine::FarPtr Toolkit::CellAttr(int column, int row) const {
  return crt_.VideoMemory().plus(
      static_cast<uint16_t>((row - 1) * kScreenCols * 2 + (column - 1) * 2 + 1));
}

// Both bits 4 and 5 set in the BIOS equipment word stand for a monochrome adapter.
bool Toolkit::MonochromeDisplay() const {
  const uint16_t equipment =
      crt_.machine().mem().read16(machine::bda::at(machine::bda::kEquipment));
  return (equipment & 0x30U) == 0x30U;
}

void Toolkit::WriteAt(int column, int row, std::string_view text) {
  crt_.GotoXY(column, row);
  crt_.Write(text);
}

void Toolkit::CopyScreenTo(ScreenCopy& copy) {
  const auto from = crt_.machine().mem().span(crt_.VideoMemory(), kScreenBytes);
  std::copy(from.begin(), from.end(), copy.begin());
}

void Toolkit::CopyScreenFrom(const ScreenCopy& copy) {
  auto to = crt_.machine().mem().span(crt_.VideoMemory(), kScreenBytes);
  std::copy(copy.begin(), copy.end(), to.begin());
}

void Toolkit::HideCursor() {
  Regs r;
  r.ax.set_h(0x03);
  crt_.machine().intr(0x10, r);
  // The shape must be saved before the second call replaces it, because RestoreCursor has no other
  // source for it.
  cursor_shape_ = r.cx;
  Regs hide;
  hide.ax.set_h(0x01);
  hide.cx = 0xFFFF;
  crt_.machine().intr(0x10, hide);
}

void Toolkit::RestoreCursor() {
  Regs r;
  r.ax.set_h(0x01);
  r.cx = cursor_shape_;
  crt_.machine().intr(0x10, r);
}

}  // namespace pagedeck
