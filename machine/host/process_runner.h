#pragma once
// Runs a host program to its end, as DOS exec runs a child.

#include <string>
#include <vector>

namespace machine::host {

struct ProcessResult {
  bool started = false;
  int start_errno = 0;  // why it could not start
  int exit_code = 0;    // the child's exit status, or 128 + signal
};

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& cwd);

bool path_exists(const std::string& path);
// Whether the host file can be run.
bool is_executable(const std::string& path);

// The host's shell, for COMSPEC when none is set.
std::string host_shell();

}  // namespace machine::host
