#pragma once
// A rectangle of the local screen as a stream in the door's text form, which replays it
// through PutChar: attribute 0, then per row a go-to and the cells with an attribute code
// wherever the attribute changes, then the cursor and the attribute at the time of the dump.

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

// The stream of rect; sized from the rectangle, so any rectangle fits.
[[nodiscard]] std::vector<uint8_t> ScreenDumpStream(const machine::Memory& mem,
                                                    machine::FarPtr video, uint8_t cols,
                                                    DumpRect rect, DumpCursor cursor);

}  // namespace term
