/*
 * Keeps a copy of the cells last drawn and sends ncurses just the differences. draw() first
 * compares the whole view with that copy, then redraws changed cells, the size notice and the
 * cursor, and flushes once at the end if anything was touched. shown_ is the switch between a full
 * and a partial redraw: invalidate() or a change of the screen's layout clears it. Colour pairs
 * are set up on first use.
 */
#include "machine/host/curses_screen.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "machine/host/cp437.h"
#include "machine/host/curses_library.h"

namespace machine::host {

CursesScreen::CursesScreen(const CursesLibrary& curses, std::string program_name)
    : curses_(curses), program_name_(std::move(program_name)) {
  // start_color() has to precede the other colour calls. Without colours depth_ keeps its initial
  // None.
  if (curses_.has_colors()) {
    curses_.start_color();
    curses_.assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    depth_ = colour_depth(true, curses_.colours(), curses_.colour_pairs());
  }
}

void CursesScreen::invalidate() {
  // clearok on curscr makes the next refresh repaint the whole terminal, whatever ncurses believes
  // is there. The visibility of -1 equals no real shape, so curs_set() is called again too.
  curses_.clearok(curses_.current(), TRUE);
  shown_ = false;
  cursor_visibility_ = -1;
}

std::string CursesScreen::size_notice(int term_cols, int term_rows, const std::string& program,
                                      int cols, int rows) {
  return "terminal is " + std::to_string(term_cols) + "x" + std::to_string(term_rows) + ": " +
         program + " needs " + std::to_string(cols) + "x" + std::to_string(rows) +
         ", enlarge the window";
}

void CursesScreen::draw(const VideoView& view) {
  const auto cells = static_cast<std::size_t>(view.columns * view.rows * 2);
  // The machine presents on every wait: most often nothing has changed at all.
  if (shown_ && shadow_.size() == cells && view.cells.size() >= cells &&
      std::memcmp(shadow_.data(), view.cells.data(), cells) == 0 &&
      view.cursor_row == cursor_row_ && view.cursor_column == cursor_column_ &&
      view.cursor_shape == cursor_shape_ && view.columns == columns_ &&
      view.monochrome == monochrome_) {
    return;
  }
  cursor_shape_ = view.cursor_shape;
  bool dirty = false;
  // With shown_ false each visible cell counts as changed, so the zeros put in shadow_ here are
  // never mistaken for cells already drawn.
  if (!shown_ || shadow_.size() != cells || columns_ != view.columns ||
      monochrome_ != view.monochrome) {
    curses_.werase(curses_.screen());
    shadow_.assign(cells, 0);
    columns_ = view.columns;
    monochrome_ = view.monochrome;
    shown_ = false;
    notice_shown_ = false;
    dirty = true;
  }
  // A terminal too small for the screen keeps its last row for the notice.
  const int lines = curses_.lines();
  const int columns = curses_.columns();
  const bool fits = lines >= view.rows && columns >= view.columns;
  // On an 80x24 terminal a 25-row screen gets rows 0 to 22, and row 23 carries the notice. When
  // just the width is short, as on 60x50, all 25 rows are drawn and the notice sits on row 49. The
  // clamp also keeps a terminal of no lines from giving -1.
  const int rows = fits ? view.rows : std::clamp(lines - 1, 0, view.rows);
  const int cols = std::min(view.columns, columns);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const auto i = static_cast<std::size_t>((r * view.columns + c) * 2);
      if (i + 1 >= view.cells.size()) break;
      const uint8_t ch = view.cells[i];
      const uint8_t attr = view.cells[i + 1];
      // Both bytes must match, since a change of attribute alone alters the cell's look.
      if (shown_ && shadow_[i] == ch && shadow_[i + 1] == attr) continue;
      draw_cell(r, c, ch, attr);
      shadow_[i] = ch;
      shadow_[i + 1] = attr;
      dirty = true;
    }
  }
  // The rows under the notice are not on the terminal: drawn afresh once it has room.
  for (int r = rows; r < view.rows; ++r) {
    const auto from = static_cast<std::ptrdiff_t>(r * view.columns * 2);
    std::fill(shadow_.begin() + from, shadow_.begin() + from + view.columns * 2, uint8_t{0});
  }
  shown_ = true;
  if (!fits && !notice_shown_) {
    draw_notice(view);
    dirty = true;
  }

  const int shape = cursor_visibility(view, rows, cols);
  if (shape != cursor_visibility_) {
    // Some terminals have no block cursor and refuse 2, so the normal one is used. The wanted
    // shape is stored rather than the accepted one, which keeps the refused call from being
    // repeated on every draw.
    if (curses_.curs_set(shape) == ERR && shape == 2) curses_.curs_set(1);
    cursor_visibility_ = shape;
    dirty = true;
  }
  if (view.cursor_row != cursor_row_ || view.cursor_column != cursor_column_) {
    cursor_row_ = view.cursor_row;
    cursor_column_ = view.cursor_column;
    dirty = true;
  }
  if (!dirty) return;
  // Drawing cells and the notice moves the ncurses cursor, so it is placed last, just before the
  // flush.
  if (shape != 0) curses_.wmove(curses_.screen(), cursor_row_, cursor_column_);
  curses_.wnoutrefresh(curses_.screen());
  curses_.doupdate();
}

void CursesScreen::draw_notice(const VideoView& view) {
  const int lines = curses_.lines();
  const int columns = curses_.columns();
  std::string text = size_notice(columns, lines, program_name_, view.columns, view.rows);
  // Cut or padded to the terminal's width, so the reversed text forms a bar and covers whatever
  // the row held.
  text.resize(static_cast<std::size_t>(std::max(columns, 0)), ' ');
  // The last column of the last row is left alone: some terminals scroll when it is written.
  if (!text.empty()) text.pop_back();
  WINDOW* const screen = curses_.screen();
  curses_.wattrset(screen, static_cast<int>(A_REVERSE));
  if (curses_.wmove(screen, lines - 1, 0) != ERR) curses_.waddstr(screen, text.c_str());
  curses_.wattrset(screen, static_cast<int>(A_NORMAL));
  notice_shown_ = true;
}

int CursesScreen::cursor_visibility(const VideoView& view, int rows, int cols) {
  const int start = (view.cursor_shape >> 8) & 0x1F;
  const int end = view.cursor_shape & 0x1F;
  const bool hidden = (view.cursor_shape & 0x2000) != 0 || start > end;
  if (hidden || view.cursor_row >= rows || view.cursor_column >= cols) return 0;
  return start <= 2 ? 2 : 1;
}

void CursesScreen::draw_cell(int row, int col, uint8_t ch, uint8_t attr) {
  const CellLook look = look_of(attr, depth_, monochrome_);
  attr_t a = A_NORMAL;
  if (look.blink) a |= A_BLINK;
  if (look.bold) a |= A_BOLD;
  if (look.reverse) a |= A_REVERSE;
  if (look.underline) a |= A_UNDERLINE;
  // Changes just this local copy: draw() still records the real byte in shadow_, so the cell is
  // not seen as different next time.
  if (look.blank) ch = ' ';
  const short pair = look.coloured ? colour_pair(look.fg, look.bg) : short{0};
  // setcchar() takes a zero-terminated wide string, hence the second element.
  const std::array<wchar_t, 2> text{static_cast<wchar_t>(cp437::to_unicode(ch)), L'\0'};
  cchar_t cell{};
  curses_.setcchar(&cell, text.data(), a, pair, nullptr);
  WINDOW* const screen = curses_.screen();
  if (curses_.wmove(screen, row, col) != ERR) curses_.wadd_wch(screen, &cell);
}

// Pairs are numbered bg * colours + fg, with grey on black swapped into pair 0, which
// assume_default_colors made grey on black.
short CursesScreen::colour_pair(int fg, int bg) {
  // With sixteen colours, yellow (14) on blue (1) is pair 1 * 16 + 14 = 30. pairs_ holds 128
  // entries, so a background must stay below 8 there: 7 * 16 + 15 = 127 is the last that fits.
  const int colours = depth_ == ColourDepth::Sixteen ? 16 : 8;
  int n = bg * colours + fg;
  if (n == 7) {
    n = 0;
  } else if (n == 0) {
    n = 7;
  }
  const auto index = static_cast<std::size_t>(n);
  // Pair 0 is never initialised here, as it already has the default colours. The others are set
  // once and remembered in pairs_. After the swap, 7 stands for black on black.
  if (n != 0 && !pairs_.test(index)) {
    const int pf = n == 7 ? COLOR_BLACK : terminal_colour(fg);
    curses_.init_pair(static_cast<short>(n), static_cast<short>(pf),
                      static_cast<short>(terminal_colour(bg)));
    pairs_.set(index);
  }
  return static_cast<short>(n);
}

}  // namespace machine::host
