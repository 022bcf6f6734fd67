/*
 * Writes characters and attributes straight into text video memory, and copies whole screens to
 * the heap and back. ScreenInit must come first, since the segment, dimensions and byte count it
 * records are used by the other methods. Cells are numbered from 0, row by row, while callers give
 * columns and rows from 1.
 */
#include "runtime/screen.h"

#include <algorithm>

#include "machine/bios_data_area.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/utilities.h"

namespace runtime {

using machine::FarPtr;
using machine::Regs;

Screen::Screen(ConsoleFacility& crt, Utilities& util) : crt_(crt), util_(util) {}

void Screen::ScreenInit() {
  machine::Pc& m = crt_.machine();
  video_seg_ =
      crt_.VideoMode() == 7 ? machine::memmap::kMonoVideoSeg : machine::memmap::kColourVideoSeg;
  cols_ = crt_.ScreenWidth();
  rows_ = crt_.ScreenHeight();
  // Two bytes a cell, character and attribute: 80 x 25 gives 4000.
  bytes_ = static_cast<uint16_t>(cols_ * rows_ * 2);

  Regs r;
  r.ax.set_h(0x03);
  m.intr(0x10, r);
  cursor_shape_ = r.cx;

  // The hook reads cursor_shape_ through this object when the exit chain runs, so the object must
  // still exist then.
  m.exit_chain().push([this, &m] {
    Regs shape;
    shape.ax.set_h(0x01);
    shape.cx = cursor_shape_;
    m.intr(0x10, shape);
  });

  util_.ObtainCountryTable();
}

void Screen::PutCell(uint32_t cell, uint8_t character) {
  // Writes past the last cell of the screen are dropped rather than spilling into the next
  // video page or beyond.
  if (cell >= static_cast<uint32_t>(cols_) * rows_) return;
  machine::Memory& mem = crt_.machine().mem();
  const FarPtr at = VideoMemory().plus(static_cast<uint16_t>(cell * 2));
  mem.write16(at, static_cast<uint16_t>((crt_.TextAttr() << 8) | character));
}

// A run carries on into the next row: at 80 columns, four cells from column 79 of row 1 are cells
// 78 to 81, the last two in row 2.
void Screen::FillCells(uint8_t column, uint8_t row, uint8_t character, uint16_t count) {
  const uint32_t first = static_cast<uint32_t>(row - 1) * cols_ + (column - 1U);
  for (uint32_t i = 0; i < count; ++i) PutCell(first + i, character);
}

// The row length is read from the BIOS data area on each call, not taken from cols_. At most 255
// characters are written.
void Screen::WriteAt(uint8_t column, uint8_t row, std::string_view text) {
  machine::Pc& m = crt_.machine();
  const uint16_t bios_cols = m.mem().read16(machine::bda::at(machine::bda::kVideoColumns)) & 0xFF;
  const uint32_t first = static_cast<uint32_t>(row - 1) * bios_cols + (column - 1U);
  for (std::size_t i = 0; i < text.size() && i < 255; ++i) {
    PutCell(first + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
  }
}

// Pair each save with a restore: a second save into the same record replaces the pointer to the
// first heap block.
void Screen::SaveScreen(SavedScreen& saved) {
  machine::Pc& m = crt_.machine();
  const auto block = m.heap().allocate(bytes_);
  if (!block) m.run_error(203);
  saved.copy = *block;
  saved.cursor_column = crt_.WhereX();
  saved.cursor_row = crt_.WhereY();
  saved.attribute = crt_.TextAttr();
  const auto from = m.mem().span(VideoMemory(), bytes_);
  auto to = m.mem().span(saved.copy, bytes_);
  std::copy(from.begin(), from.end(), to.begin());
}

void Screen::RestoreScreen(SavedScreen& saved) {
  machine::Pc& m = crt_.machine();
  if (saved.copy.is_null()) return;
  const auto from = m.mem().span(saved.copy, bytes_);
  auto to = m.mem().span(VideoMemory(), bytes_);
  std::copy(from.begin(), from.end(), to.begin());
  crt_.GotoXY(saved.cursor_column, saved.cursor_row);
  crt_.SetTextAttr(saved.attribute);
  // The block is released by size, so bytes_ must be the same as at the save. Clearing the pointer
  // makes a second restore do nothing.
  m.heap().release(saved.copy, bytes_);
  saved.copy = FarPtr{};
}

}  // namespace runtime
