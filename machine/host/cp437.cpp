#include "machine/host/cp437.h"

#include <algorithm>

#include "machine/cp437_glyphs.h"

namespace machine::host::cp437 {

const std::array<char32_t, 256> kToUnicode = [] {
  std::array<char32_t, 256> t{};
  constexpr std::array<char32_t, 32> kControls{U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',
                                               U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',
                                               U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',
                                               U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼'};
  for (std::size_t i = 0; i < 32; ++i) t.at(i) = kControls.at(i);
  for (std::size_t i = 32; i < 127; ++i) t.at(i) = static_cast<char32_t>(i);
  t.at(0x7F) = U'⌂';
  for (std::size_t i = 0; i < 128; ++i) t.at(0x80 + i) = machine::cp437::kHighHalf.at(i);
  return t;
}();

std::optional<uint8_t> from_unicode(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  struct Alias {
    char32_t cp;
    uint8_t byte;
  };
  // Characters a sysop's keyboard or font gives for glyphs the code page draws alike.
  constexpr std::array<Alias, 7> kAliases{{{U'\u03B2', 0xE1},    // beta for sharp s
                                           {U'\u03BC', 0xE6},    // Greek mu for micro
                                           {U'\u2126', 0xEA},    // ohm sign for omega
                                           {U'\u2205', 0xED},    // empty set for phi
                                           {U'\u03D5', 0xED},    // phi symbol
                                           {U'\u2208', 0xEE},    // element of for epsilon
                                           {U'\u2211', 0xE4}}};  // n-ary sum for sigma
  for (const auto& a : kAliases) {
    if (a.cp == cp) return a.byte;
  }
  for (std::size_t i = 1; i < kToUnicode.size(); ++i) {
    if (kToUnicode.at(i) == cp) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t cp) {
  const auto put = [&out](uint32_t b) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(b)));
  };
  const auto c = static_cast<uint32_t>(cp);
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

std::string screen_text(const VideoView& view) {
  std::string out;
  out.reserve(view.cells.size() / 2 + static_cast<std::size_t>(std::max(view.rows, 0)));
  std::size_t kept = 0;  // length of out up to the last row that shows something
  std::string row;       // one row at a time, in the room the first one made
  for (int r = 0; r < view.rows; ++r) {
    row.clear();
    std::size_t shown = 0;
    for (int c = 0; c < view.columns; ++c) {
      const auto i = static_cast<std::size_t>((r * view.columns + c) * 2);
      if (i >= view.cells.size()) break;
      const uint8_t ch = view.cells[i];
      append_utf8(row, to_unicode(ch));
      if (ch != 0x00 && ch != 0x20 && ch != 0xFF) shown = row.size();
    }
    row.resize(shown);
    out += row;
    out.push_back('\n');
    if (shown > 0) kept = out.size();
  }
  out.resize(kept);
  return out;
}

}  // namespace machine::host::cp437
