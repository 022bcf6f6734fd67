#pragma once
// Draws the PC's text screen on the terminal through ncursesw: code page 437 glyphs, the PC's
// colours (see cell_look.h), blink, and the cursor where and as the BIOS has it, redrawing only
// cells that changed. A terminal smaller than the screen shows what fits and, on its last row,
// a notice saying how large it should be; a resize (invalidate) draws everything again.
//
// The terminal's set-up and input are the console's (terminal_console.cpp); this is only the
// drawing, on the ncurses screen that is current when it is made.

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/console_backend.h"
#include "machine/host/cell_look.h"

namespace machine::host {

struct CursesLibrary;

class CursesScreen {
 public:
  // program_name is what the size notice says needs the room ("NATTERBY").
  CursesScreen(const CursesLibrary& curses, std::string program_name);

  // Draws view where it differs from what the terminal shows.
  void draw(const VideoView& view);
  // The terminal's contents are unknown (resized, or handed to another program and back):
  // the next draw clears it and draws everything.
  void invalidate();

  [[nodiscard]] ColourDepth depth() const { return depth_; }

  // "terminal is 80x24: NATTERBY needs 80x25, enlarge the window"
  [[nodiscard]] static std::string size_notice(int term_cols, int term_rows,
                                               const std::string& program, int cols, int rows);

 private:
  void draw_cell(int row, int col, uint8_t ch, uint8_t attr);
  void draw_notice(const VideoView& view);
  [[nodiscard]] short colour_pair(int fg, int bg);
  // 0 hidden, 1 normal, 2 block.
  [[nodiscard]] static int cursor_visibility(const VideoView& view, int rows, int cols);

  const CursesLibrary& curses_;
  std::string program_name_;
  ColourDepth depth_ = ColourDepth::None;
  std::vector<uint8_t> shadow_;  // the cells as the terminal shows them
  bool shown_ = false;
  int columns_ = 0;
  bool monochrome_ = false;
  int cursor_visibility_ = -1;
  int cursor_row_ = -1;
  int cursor_column_ = -1;
  uint16_t cursor_shape_ = 0;
  bool notice_shown_ = false;
  std::bitset<128> pairs_;
};

}  // namespace machine::host
