#pragma once
// The text that leaves the PC's screen on the terminal's normal screen as a PC leaves it when
// a program ends or hands the screen to another: the terminal's earlier lines scroll up out of
// the way, the cells are drawn at their rows in their colours, and the cursor is put where the
// program had it, so what comes next (a shell's prompt) appears just there. At the program's
// end a cursor left inside what the screen shows (something shown at it or to its right on its
// row: a box's field when Ctrl-Break or a signal ended the program) goes to the start of the
// row below the screen's last line instead, so the shell never writes over the program's
// screen.
//
// Written with the terminal's own capabilities (terminfo); the terminal must already be set up
// (ncurses does so, or setupterm alone). A terminal that cannot place its cursor gets the screen's
// text, row by row.

#include <cstdint>
#include <string>

#include "machine/console_backend.h"
#include "machine/host/cell_look.h"

namespace machine::host {

struct TerminalSize {
  int columns = 80;
  int rows = 24;
};

struct TerminfoLibrary;

enum class ReplayFor : uint8_t { HandOver, End };

[[nodiscard]] std::string screen_replay(const TerminfoLibrary& terminfo, const VideoView& view,
                                        TerminalSize terminal, ColourDepth depth,
                                        ReplayFor purpose = ReplayFor::HandOver);

}  // namespace machine::host
