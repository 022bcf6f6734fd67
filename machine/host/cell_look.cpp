/*
 * Splits a PC attribute byte into colours and flags for the depth the terminal offers. look_of
 * decides the look, and shows_something then judges the character with that look.
 */
#include "machine/host/cell_look.h"

#include <array>

namespace machine::host {
namespace {

// PC colour numbers in the terminal's order: black, blue, green, cyan, red, magenta, brown, grey.
constexpr std::array<int, 8> kTerminalColour{0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

ColourDepth colour_depth(bool has_colours, int colours, int pairs) {
  if (!has_colours) return ColourDepth::None;
  // Pairs are foregrounds times the 8 backgrounds: 16 x 8 = 128, and 8 x 8 = 64 below.
  if (colours >= 16 && pairs >= 128) return ColourDepth::Sixteen;
  if (pairs >= 64) return ColourDepth::Eight;
  return ColourDepth::None;
}

CellLook look_of(uint8_t attr, ColourDepth depth, bool monochrome) {
  CellLook look;
  look.blink = (attr & 0x80) != 0;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  if (monochrome || depth == ColourDepth::None) {
    // The monochrome display: underline, reverse and bright are all it has.
    look.reverse = (attr & 0x77) == 0x70;
    look.underline = (attr & 0x07) == 0x01 && bg == 0;
    look.bold = (attr & 0x08) != 0;
    look.blank = (attr & 0x77) == 0;
    return look;
  }
  look.fg = depth == ColourDepth::Sixteen ? fg : (fg & 7);
  look.bg = bg;
  if (depth == ColourDepth::Eight && (fg & 8) != 0) look.bold = true;
  // With eight colours, attribute 0x0F becomes colour 7 on black with bold, so it stays
  // uncoloured.
  look.coloured = !(look.fg == 7 && bg == 0);
  return look;
}

// PC colour 12 is 4 plus the bright bit: 4 maps to 1, and 8 more makes 9.
int terminal_colour(int pc_colour) {
  return kTerminalColour.at(static_cast<std::size_t>(pc_colour & 7)) +
         ((pc_colour & 8) != 0 ? 8 : 0);
}

bool shows_something(uint8_t ch, const CellLook& look) {
  if (look.reverse || look.underline) return true;
  if (look.coloured && look.bg != 0) return true;
  // Codes 0x00, 0x20 and 0xFF have empty glyphs in code page 437.
  return !look.blank && ch != 0x00 && ch != 0x20 && ch != 0xFF;
}

}  // namespace machine::host
