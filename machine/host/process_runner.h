#pragma once
// Runs a host program to its end, as DOS exec runs a child.
//
// The child's standard input, output and error are the terminal it is given, /dev/null where
// it has none, and it holds no other descriptor of the program. It runs in a process group of
// its own, in the foreground of the sysop's terminal while it runs. A signal that ends the run
// meanwhile is passed on to that group, which has two seconds to end before it is killed.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/console_backend.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

struct ProcessResult {
  bool started = false;
  int start_errno = 0;  // why it could not start
  int exit_code = 0;    // the child's exit status, or 128 + signal
};

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& cwd,
                          const std::optional<ChildTerminal>& terminal,
                          SignalWatcher* signals = nullptr);

// The terminal with every descriptor that is one of the lines' open files (a caller's socket,
// tty or pipe, under whatever descriptor number) put to /dev/null.
[[nodiscard]] ChildTerminal without_lines(ChildTerminal terminal, std::span<const int> line_fds);

bool path_exists(const std::string& path);
// Whether the host file can be run.
bool is_executable(const std::string& path);

// The host's shell, for COMSPEC when none is set.
std::string host_shell();

}  // namespace machine::host
