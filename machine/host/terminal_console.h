#pragma once
// The sysop's console in the terminal the program was started from (ncursesw).
//
// Draws video memory as code page 437 glyphs with the PC's 16 foreground and 8 background
// colours, blink and the cursor where and as the BIOS has it, redrawing only cells that
// changed. Turns the terminal's keys into PC key words (see terminal_keys.h); Ctrl-C, and a
// SIGINT the run's signal watcher hands on, are Ctrl-Break; its SIGWINCH redraws. When the
// program ends the terminal is restored and the last screen's text is left on it, as a DOS
// screen stays.

#include <memory>

#include "machine/host/console_backend.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

// The console on standard input and output. Throws std::runtime_error, with a message for
// the sysop, when they are not a terminal or the terminal type is unknown. The watcher's
// handlers must be in before ncurses starts, so that it leaves them alone.
std::unique_ptr<ConsoleBackend> make_terminal_console(SignalWatcher* signals);

}  // namespace machine::host
