/*
 * Copies a rectangle of character cells between video memory and a ScreenBlock, and turns a block
 * into a stream of AVATAR codes and characters. The functions share one cell order: cell j of row
 * i starts at (i * width + j) * 2, character first, attribute next.
 */
#include "term/screen_dump.h"

#include "machine/memory.h"

namespace term {

ScreenBlock ReadScreenBlock(const machine::Memory& mem, machine::FarPtr video, uint8_t cols,
                            DumpRect rect, DumpCursor cursor) {
  ScreenBlock block{rect, {}, cursor};
  // A rectangle with right below left, or bottom below top, has a size of 0 and gives a block
  // without cells.
  block.cells.reserve(block.Width() * block.Height() * 2);
  for (std::size_t i = 0; i < block.Height(); ++i) {
    for (std::size_t j = 0; j < block.Width(); ++j) {
      // With 80 columns, column 3 of row 2 is at (80 + 2) * 2 = 164, its attribute at 165.
      const uint16_t at = CellOffset(cols, rect.left + j, rect.top + i);
      block.cells.push_back(mem.read8(video.plus(at)));
      block.cells.push_back(mem.read8(video.plus(static_cast<uint16_t>(at + 1))));
    }
  }
  return block;
}

void WriteScreenBlock(machine::Memory& mem, machine::FarPtr video, uint8_t cols,
                      const ScreenBlock& block) {
  const std::size_t width = block.Width();
  for (std::size_t i = 0; i < block.Height(); ++i) {
    for (std::size_t j = 0; j < width; ++j) {
      const uint16_t at = CellOffset(cols, block.rect.left + j, block.rect.top + i);
      const std::size_t cell = (i * width + j) * 2;
      // A block with fewer cells than its rectangle needs makes at() throw, after the earlier
      // cells were written.
      mem.write8(video.plus(at), block.cells.at(cell));
      mem.write8(video.plus(static_cast<uint16_t>(at + 1)), block.cells.at(cell + 1));
    }
  }
}

std::vector<uint8_t> ScreenDumpStream(const ScreenBlock& block) {
  const std::size_t rows = block.Height();
  const std::size_t width = block.Width();
  // Each cell takes at most a set-attribute code, a blink code and its character.
  std::vector<uint8_t> out;
  out.reserve(3 + rows * (4 + width * 6) + 5);

  uint8_t last = 0x00;
  out.insert(out.end(), {0x16, 0x01, last});
  for (std::size_t i = 0; i < rows; ++i) {
    const auto row = static_cast<uint8_t>(block.rect.top + i);
    out.insert(out.end(), {0x16, 0x08, row, block.rect.left});
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t cell = (i * width + j) * 2;
      const uint8_t character = block.cells.at(cell);
      const uint8_t attr = block.cells.at(cell + 1);
      // Blink, bit 7, travels as a code of its own: 0x9F goes out as 0x16 0x01 0x1F, then 0x16
      // 0x02.
      if (attr != last) {
        out.insert(out.end(), {0x16, 0x01, static_cast<uint8_t>(attr & 0x7F)});
        if ((attr & 0x80) != 0) out.insert(out.end(), {0x16, 0x02});
        last = attr;
      }
      out.push_back(character);
    }
  }
  const DumpCursor& c = block.cursor;
  // The go-to code takes the row before the column.
  out.insert(out.end(), {0x16, 0x08, c.row, c.column, 0x16, 0x01, c.attribute});
  return out;
}

std::vector<uint8_t> ScreenDumpStream(const machine::Memory& mem, machine::FarPtr video,
                                      uint8_t cols, DumpRect rect, DumpCursor cursor) {
  return ScreenDumpStream(ReadScreenBlock(mem, video, cols, rect, cursor));
}

}  // namespace term
