#pragma once
// The sysop's console in the terminal the program was started from (ncursesw).
//
// Draws video memory as code page 437 glyphs with the PC's 16 foreground and 8 background
// colours, blink and the cursor where and as the BIOS has it, redrawing only cells that
// changed. Turns the terminal's keys into PC key words (see terminal_keys.h); Ctrl-C and
// SIGINT are Ctrl-Break. SIGTERM and SIGHUP ask the machine to end the program, so the exit
// chain runs and the terminal is restored; SIGWINCH redraws. When the program ends the
// terminal is restored and the last screen's text is left on it, as a DOS screen stays.

#include <memory>

#include "machine/host/console_backend.h"

namespace machine::host {

// The console on standard input and output. Throws std::runtime_error, with a message for
// the sysop, when they are not a terminal or the terminal type is unknown.
std::unique_ptr<ConsoleBackend> make_terminal_console();

}  // namespace machine::host
