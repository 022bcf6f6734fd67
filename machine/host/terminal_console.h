#pragma once
// The sysop's console in the terminal the program was started from (ncursesw).
//
// Draws video memory through curses_screen.h. Turns the terminal's keys into PC key words (see
// terminal_keys.h). The terminal is read only once the program first tests or reads the
// keyboard: until then what the sysop types stays in the terminal for the next program, and
// Ctrl-C reaches the program as SIGINT, which the run's signal watcher hands on as Ctrl-Break.
// A program on the machine has its keys read on request (KeyReading::OnRequest): only when it
// tests or reads the keyboard with nothing in its buffer, one key's bytes at a time, so what it
// never asks for stays in the terminal for the next program; Ctrl-C stays the interrupt. A
// program with priority keys may have a paste's backlog read ahead, to find them behind it.
// Otherwise (a Linux program's own keyboard) all that comes is read, and Ctrl-C is a key. The
// watcher's SIGWINCH redraws. When the terminal is handed to another program, and when the program
// ends, the screen is left on the terminal's normal screen as it stands, in its colours, with the
// cursor where the program had it, as a DOS screen stays (screen_replay.h).

#include <cstdint>
#include <memory>
#include <string>

#include "machine/console_backend.h"
#include "machine/host/host_files.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

// The terminal the sysop's console is on: standard input and output when both are one, else
// the controlling terminal, opened here (own). Throws std::runtime_error, with a message for
// the sysop, when there is none.
// How the terminal's keys are read: all that comes, or one key at a time when asked.
enum class KeyReading : uint8_t { All, OnRequest };

struct ConsoleTerminal {
  int input = -1;
  int output = -1;
  UniqueFd own;
};
ConsoleTerminal find_console_terminal();

// The console on standard input and output when both are a terminal, else on the controlling
// terminal. program_name is how the console names the program to the sysop ("NATTERBY").
// Throws std::runtime_error, with a message for the sysop, when there is no terminal or its
// type is unknown. The watcher's handlers must be in before ncurses starts, so that it leaves
// them alone.
std::unique_ptr<ConsoleBackend> make_terminal_console(
    const std::string& program_name = "the program", SignalWatcher* signals = nullptr,
    KeyReading reading = KeyReading::All);

// The same on a terminal found already, which must outlive the console.
std::unique_ptr<ConsoleBackend> make_terminal_console_on(const ConsoleTerminal& terminal,
                                                         const std::string& program_name,
                                                         SignalWatcher* signals,
                                                         KeyReading reading = KeyReading::All);

// Writes all of text to the terminal; one that takes nothing holds the write only until a
// signal asks the run to end.
void write_to_terminal(int fd, const std::string& text, SignalWatcher* signals);

// Whether the process has a controlling terminal it can open.
bool has_controlling_terminal();

}  // namespace machine::host
