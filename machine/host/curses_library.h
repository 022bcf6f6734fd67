#pragma once
// What the terminal console uses of ncursesw, loaded when the console first sets up its
// terminal: a door whose sysop has no terminal here, or whose run ends before it needs the
// screen, never loads it. The terminal's capabilities come from terminfo_library.h. Only these
// two headers include curses.h, with its macros off: every call goes through the tables, and
// nothing is linked against either library.

#define NCURSES_NOMACROS 1
#include <curses.h>

#include "machine/host/shared_library.h"

namespace machine::host {

struct CursesLibrary {
  SharedLibrary library{"libncursesw.so.6"};

  // Setting the terminal up and handing it over.
  NATTERBY_LIBRARY_FUNCTION(library, newterm);
  NATTERBY_LIBRARY_FUNCTION(library, set_term);
  NATTERBY_LIBRARY_FUNCTION(library, delscreen);
  NATTERBY_LIBRARY_FUNCTION(library, endwin);
  NATTERBY_LIBRARY_FUNCTION(library, raw);
  NATTERBY_LIBRARY_FUNCTION(library, noecho);
  NATTERBY_LIBRARY_FUNCTION(library, nonl);
  NATTERBY_LIBRARY_FUNCTION(library, meta);
  NATTERBY_LIBRARY_FUNCTION(library, intrflush);
  NATTERBY_LIBRARY_FUNCTION(library, keypad);
  NATTERBY_LIBRARY_FUNCTION(library, scrollok);
  NATTERBY_LIBRARY_FUNCTION(library, typeahead);
  NATTERBY_LIBRARY_FUNCTION(library, def_prog_mode);
  NATTERBY_LIBRARY_FUNCTION(library, reset_prog_mode);
  NATTERBY_LIBRARY_FUNCTION(library, resize_term);
  NATTERBY_LIBRARY_FUNCTION(library, beep);

  // Drawing.
  NATTERBY_LIBRARY_FUNCTION(library, has_colors);
  NATTERBY_LIBRARY_FUNCTION(library, start_color);
  NATTERBY_LIBRARY_FUNCTION(library, assume_default_colors);
  NATTERBY_LIBRARY_FUNCTION(library, init_pair);
  NATTERBY_LIBRARY_FUNCTION(library, clearok);
  NATTERBY_LIBRARY_FUNCTION(library, werase);
  NATTERBY_LIBRARY_FUNCTION(library, wmove);
  NATTERBY_LIBRARY_FUNCTION(library, wattrset);
  NATTERBY_LIBRARY_FUNCTION(library, waddstr);
  NATTERBY_LIBRARY_FUNCTION(library, setcchar);
  NATTERBY_LIBRARY_FUNCTION(library, wadd_wch);
  NATTERBY_LIBRARY_FUNCTION(library, curs_set);
  NATTERBY_LIBRARY_FUNCTION(library, wnoutrefresh);
  NATTERBY_LIBRARY_FUNCTION(library, wrefresh);
  NATTERBY_LIBRARY_FUNCTION(library, doupdate);

  // The library's variables: the current screen's windows, its size and its colours.
  [[nodiscard]] WINDOW* screen() const { return *stdscr_; }
  [[nodiscard]] WINDOW* current() const { return *curscr_; }
  [[nodiscard]] int lines() const { return *lines_; }
  [[nodiscard]] int columns() const { return *cols_; }
  [[nodiscard]] int colours() const { return *colors_; }
  [[nodiscard]] int colour_pairs() const { return *color_pairs_; }

 private:
  WINDOW** stdscr_ = library.variable<WINDOW*>("stdscr");
  WINDOW** curscr_ = library.variable<WINDOW*>("curscr");
  int* lines_ = library.variable<int>("LINES");
  int* cols_ = library.variable<int>("COLS");
  int* colors_ = library.variable<int>("COLORS");
  int* color_pairs_ = library.variable<int>("COLOR_PAIRS");
};

}  // namespace machine::host
