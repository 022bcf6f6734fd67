#pragma once
// The sysop's screen and keyboard on the Win32 console: video memory drawn with the Unicode
// console API in the glyphs the Linux terminal console shows, the PC's colours (the console's
// attribute bits are the PC's), the cursor, and the keyboard's keys as the BIOS gives them
// (the console's virtual scan codes are the PC's). Ctrl-C and Ctrl-Break come through the
// run's signals, as Ctrl-Break.

#include <memory>
#include <string>

#include "machine/console_backend.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

// Whether standard input and output are this process's console.
[[nodiscard]] bool has_own_console();

// Throws std::runtime_error when standard input and output are not a console.
std::unique_ptr<ConsoleBackend> make_win32_console(const std::string& program_name,
                                                   SignalWatcher* signals);

}  // namespace machine::host
