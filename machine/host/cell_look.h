#pragma once
// How a PC text cell shows on a terminal: in the PC's colours where the terminal has 16 or 8,
// otherwise with the underline, reverse and bright of a monochrome display. The live drawing and
// the screen left on the terminal after the program both go by this, so they look alike.

#include <cstdint>

namespace machine::host {

enum class ColourDepth { None, Eight, Sixteen };

// The depth a terminal gives the PC's colours: 16 with 16 colours and 128 pairs, 8 with 64
// pairs, none without colours.
[[nodiscard]] ColourDepth colour_depth(bool has_colours, int colours, int pairs);

struct CellLook {
  bool coloured = false;  // false: the terminal's own colours (grey on black)
  int fg = 7;             // PC colour as shown: 0-15 with 16 colours, 0-7 otherwise
  int bg = 0;             // PC colour 0-7
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
  bool blank = false;  // black on black on a display without colours: nothing shows
};

[[nodiscard]] CellLook look_of(uint8_t attr, ColourDepth depth, bool monochrome);

// The terminal's colour number (ANSI order, 8-15 bright) for a PC colour 0-15.
[[nodiscard]] int terminal_colour(int pc_colour);

// Whether a cell shows anything: a glyph, or a background, reverse or underline of its own.
[[nodiscard]] bool shows_something(uint8_t ch, const CellLook& look);

}  // namespace machine::host
