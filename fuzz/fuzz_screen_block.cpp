// A block of the screen saved and put back, the local half of the DOS shell key's round trip:
// for any rectangle up to 80 x 50 cells, cursor and screen, the block holds a cell for each of its
// places, putting it back over anything gives the same block when read again, putting it back over
// the screen it came from changes nothing, and its dump stream stays within the size it is given.
// The caller's half (what each cell is shown as) sends no control byte.
//
// Input: the screen width (bit 0 of the first byte: 40 or 80 columns), the rectangle's left,
// top, right and bottom, the cursor's column, row and attribute, then the bytes the video
// segment is filled with, over and over (and, from its second byte, what the block is put back
// over).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/far_ptr.h"
#include "machine/memory.h"
#include "term/screen_dump.h"

namespace {

constexpr machine::FarPtr kVideo{0xB800, 0};
constexpr std::size_t kSegment = 0x10000;

std::vector<uint8_t> Segment(const machine::Memory& mem) {
  const auto bytes = mem.span(kVideo, kSegment);
  return {bytes.begin(), bytes.end()};
}

void Fill(machine::Memory& mem, const uint8_t* data, std::size_t size) {
  const auto bytes = mem.span(kVideo, kSegment);
  if (size == 0) {
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    std::copy_n(data, std::min(size, bytes.size() - at), bytes.begin() + static_cast<long>(at));
  }
}

// The last column (row) a block from first may reach, n columns (rows) long.
uint8_t Limit(uint8_t first, int n) {
  return static_cast<uint8_t>(std::min(255, first + n - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size > 4096) return 0;
  // One address space for the run: each input fills the whole video segment first.
  static machine::Memory mem;
  const uint8_t cols = (data[0] & 1) != 0 ? 80 : 40;
  // Anywhere, even past the screen and the segment's end, but no larger than the largest
  // screen: the door saves no more, and a bigger block costs the run far more inputs.
  const uint8_t left = data[1];
  const uint8_t top = data[2];
  const term::DumpRect rect{left, top, static_cast<uint8_t>(std::min(data[3], Limit(left, 80))),
                            static_cast<uint8_t>(std::min(data[4], Limit(top, 50)))};
  const term::DumpCursor cursor{data[5], data[6], data[7]};
  Fill(mem, data + 8, size - 8);

  const std::vector<uint8_t> screen = Segment(mem);
  const term::ScreenBlock saved = term::ReadScreenBlock(mem, kVideo, cols, rect, cursor);
  if (saved.cells.size() != saved.Width() * saved.Height() * 2) std::abort();

  term::WriteScreenBlock(mem, kVideo, cols, saved);
  if (Segment(mem) != screen) std::abort();

  // What the shell's program leaves on the screen: anything at all.
  Fill(mem, data + 9, size - 9);
  term::WriteScreenBlock(mem, kVideo, cols, saved);
  const term::ScreenBlock back = term::ReadScreenBlock(mem, kVideo, cols, rect, cursor);
  if (back.cells != saved.cells) std::abort();

  const std::vector<uint8_t> stream = term::ScreenDumpStream(saved);
  if (stream.size() > 3 + saved.Height() * (4 + saved.Width() * 6) + 7) std::abort();
  if (std::any_of(saved.cells.begin(), saved.cells.end(), [](uint8_t c) {
        const uint8_t shown = term::CellShownToCaller(c);
        return shown < 0x20 || shown == 0x7F || (shown != c && shown != ' ');
      })) {
    std::abort();
  }
  return 0;
}
