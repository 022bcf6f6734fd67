#pragma once
// What the console uses of the terminfo library alone: the terminal's capabilities, for the
// screen left on the terminal when the program ends. A run that ends before its console was
// ever set up loads this and not ncursesw; ncursesw, once loaded, shares this same library.

#define NCURSES_NOMACROS 1
#include <curses.h>

#include "machine/host/shared_library.h"

struct term;  // the terminfo library's TERMINAL

namespace machine::host {

struct TerminfoLibrary {
  SharedLibrary library{"libtinfo.so.6"};

  NATTERBY_LIBRARY_FUNCTION(library, tigetstr);
  NATTERBY_LIBRARY_FUNCTION(library, tigetflag);
  NATTERBY_LIBRARY_FUNCTION(library, tigetnum);
  NATTERBY_LIBRARY_FUNCTION(library, tiparm);
  // Declared in term.h, whose capability macros (lines, columns, bell...) are kept out.
  int (*setupterm)(const char*, int,
                   int*) = library.function<int(const char*, int, int*)>("setupterm");
  int (*del_curterm)(term*) = library.function<int(term*)>("del_curterm");

  // The terminal setupterm made current, if any.
  [[nodiscard]] term* current_terminal() const { return *cur_term_; }

 private:
  term** cur_term_ = library.variable<term*>("cur_term");
};

}  // namespace machine::host
