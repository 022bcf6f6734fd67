// Effects that change attributes in video memory and leave the characters alone.

#include <array>

#include "machine/pc.h"
#include "pagedeck/toolkit.h"

namespace pagedeck {
namespace {

constexpr uint8_t kShadowAttr = 0x08;  // dark grey on black
constexpr uint16_t kStatusPort = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;

}  // namespace

void Toolkit::DropShadow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) {
  if (MonochromeDisplay()) return;
  machine::Memory& mem = crt_.machine().mem();
  for (int y = y1 + 1; y <= y2 + 1; ++y) {
    mem.write8(CellAttr(x2 + 1, y), kShadowAttr);
    mem.write8(CellAttr(x2 + 2, y), kShadowAttr);
  }
  for (int x = x1 + 2; x <= x2 + 2; ++x) mem.write8(CellAttr(x, y2 + 1), kShadowAttr);
}

void Toolkit::WaitForRetrace() {
  machine::Pc& m = crt_.machine();
  while ((m.in8(kStatusPort) & kVerticalRetrace) != 0) {
  }
  while ((m.in8(kStatusPort) & kVerticalRetrace) == 0) {
  }
}

void Toolkit::GlintSweep(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t add) {
  if (MonochromeDisplay()) return;
  machine::Pc& m = crt_.machine();
  const int rows = y2 - y1 + 1;
  if (rows < 1 || rows > kScreenRows) return;
  // Row k of the sweep lags k columns behind the first, so the lit cells form a diagonal.
  std::array<int, kScreenRows> offset{};
  for (int k = 0; k < kScreenRows; ++k) offset.at(static_cast<std::size_t>(k)) = -k;
  std::array<uint8_t, kScreenRows> saved{};
  std::array<int, kScreenRows> lit{};
  for (int s = x1; s <= x2 + (y2 - y1); ++s) {
    for (int k = 0; k < rows; ++k) {
      const auto i = static_cast<std::size_t>(k);
      const int c = s + offset.at(i);
      lit.at(i) = 0;
      if (c < x1 || c > x2) continue;
      lit.at(i) = c;
      const machine::FarPtr at = CellAttr(c, y1 + k);
      saved.at(i) = m.mem().read8(at);
      m.mem().write8(at, static_cast<uint8_t>((saved.at(i) & 0xF0U) + add));
    }
    // One column per displayed frame.
    if (glint_frame_wait_) {
      glint_frame_wait_();
    } else {
      WaitForRetrace();
    }
    for (int k = 0; k < rows; ++k) {
      const auto i = static_cast<std::size_t>(k);
      if (lit.at(i) != 0) m.mem().write8(CellAttr(lit.at(i), y1 + k), saved.at(i));
    }
  }
}

}  // namespace pagedeck
