#include "term/screen_dump.h"

#include "machine/memory.h"

namespace term {

std::vector<uint8_t> ScreenDumpStream(const machine::Memory& mem, machine::FarPtr video,
                                      uint8_t cols, DumpRect rect, DumpCursor cursor) {
  const std::size_t rows = rect.bottom >= rect.top ? rect.bottom - rect.top + 1U : 0U;
  const std::size_t width = rect.right >= rect.left ? rect.right - rect.left + 1U : 0U;
  // Each cell takes at most a set-attribute code, a blink code and its character.
  std::vector<uint8_t> out;
  out.reserve(3 + rows * (4 + width * 6) + 5);

  uint8_t last = 0x00;
  out.insert(out.end(), {0x16, 0x01, last});
  for (std::size_t i = 0; i < rows; ++i) {
    const auto row = static_cast<uint8_t>(rect.top + i);
    out.insert(out.end(), {0x16, 0x08, row, rect.left});
    for (std::size_t j = 0; j < width; ++j) {
      const auto column = static_cast<uint8_t>(rect.left + j);
      // Offsets stay inside the video segment, as a real-mode pointer does.
      const auto at = static_cast<uint16_t>(((row - 1) * cols + (column - 1)) * 2);
      const uint8_t character = mem.read8(video.plus(at));
      const uint8_t attr = mem.read8(video.plus(static_cast<uint16_t>(at + 1)));
      if (attr != last) {
        out.insert(out.end(), {0x16, 0x01, static_cast<uint8_t>(attr & 0x7F)});
        if ((attr & 0x80) != 0) out.insert(out.end(), {0x16, 0x02});
        last = attr;
      }
      out.push_back(character);
    }
  }
  out.insert(out.end(), {0x16, 0x08, cursor.row, cursor.column, 0x16, 0x01, cursor.attribute});
  return out;
}

}  // namespace term
