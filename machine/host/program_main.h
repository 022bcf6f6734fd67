#pragma once
// What every program's main does: the machine from the process's settings, environment and
// command line, then the program on it.

#include <functional>
#include <optional>
#include <string_view>

#include "machine/machine.h"

namespace machine::host {

enum class Arguments { Passed, Ignored };

// Runs program on a machine built for this process and gives its exit code. A bad setting is
// one line on standard error, "name: ...", and exit code 1, before anything is drawn.
int run_on_machine(const char* name, int argc, char** argv, Arguments arguments,
                   const std::function<int(Pc&)>& program);

// A Linux user's --help or --version, only as the whole first argument and so spelled: the
// usage, or "NAME VERSION", as plain text on standard output, and exit code 0. Any other first
// argument keeps the program's own meaning (nullopt).
std::optional<int> answer_help_or_version(std::string_view name, int argc, char** argv,
                                          std::string_view usage);

// The suite's one version, the package's and the project's.
std::string_view suite_version();

}  // namespace machine::host
