#pragma once
// A rectangle of the local screen as a stream in the door's text form, which replays it
// through PutChar: attribute 0, then per row a go-to and the cells with an attribute code
// wherever the attribute changes, then the cursor and the attribute at the time of the dump.
//
// The text form has no way to say that a cell's byte is a character and not a code, so the
// door puts a block back from its saved cells (DoorOutput::RestoreBlock), never by reading a
// dump as text.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/far_ptr.h"

namespace machine {
class Memory;
}

namespace term {

struct DumpRect {
  uint8_t left = 1;  // columns and rows from 1, all four included
  uint8_t top = 1;
  uint8_t right = 1;
  uint8_t bottom = 1;
};

struct DumpCursor {
  uint8_t column = 1;
  uint8_t row = 1;
  uint8_t attribute = 0x07;
};

// The rectangle's cells as video memory held them, and the cursor and attribute then.
struct ScreenBlock {
  DumpRect rect;
  std::vector<uint8_t> cells;  // character, attribute, cell by cell, row by row
  DumpCursor cursor;

  [[nodiscard]] std::size_t Width() const {
    return rect.right >= rect.left ? rect.right - rect.left + 1U : 0U;
  }
  [[nodiscard]] std::size_t Height() const {
    return rect.bottom >= rect.top ? rect.bottom - rect.top + 1U : 0U;
  }
};

// Offsets stay inside the video segment, as a real-mode pointer does.
[[nodiscard]] inline uint16_t CellOffset(uint8_t cols, std::size_t column, std::size_t row) {
  return static_cast<uint16_t>(((row - 1) * cols + (column - 1)) * 2);
}

[[nodiscard]] ScreenBlock ReadScreenBlock(const machine::Memory& mem, machine::FarPtr video,
                                          uint8_t cols, DumpRect rect, DumpCursor cursor);

// Puts the block's cells back where ReadScreenBlock took them from: reading the same rectangle
// again gives the same cells.
void WriteScreenBlock(machine::Memory& mem, machine::FarPtr video, uint8_t cols,
                      const ScreenBlock& block);

// A cell's byte as the caller is shown it: a caller's text may have left any byte in a cell,
// and one that a terminal would take as a control (a line feed, ESC, an AVATAR lead) is shown
// as a blank.
[[nodiscard]] inline uint8_t CellShownToCaller(uint8_t character) {
  return character < 0x20 || character == 0x7F ? uint8_t{' '} : character;
}

// The stream of a block; sized from the rectangle, so any rectangle fits.
[[nodiscard]] std::vector<uint8_t> ScreenDumpStream(const ScreenBlock& block);
[[nodiscard]] std::vector<uint8_t> ScreenDumpStream(const machine::Memory& mem,
                                                    machine::FarPtr video, uint8_t cols,
                                                    DumpRect rect, DumpCursor cursor);

}  // namespace term
