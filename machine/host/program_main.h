#pragma once
// What every program's main does: the machine from the process's settings, environment and
// command line, then the program on it.

#include <functional>

#include "machine/machine.h"

namespace machine::host {

enum class Arguments { Passed, Ignored };

// Runs program on a machine built for this process and gives its exit code. A bad setting is
// one line on standard error, "name: ...", and exit code 1, before anything is drawn.
int run_on_machine(const char* name, int argc, char** argv, Arguments arguments,
                   const std::function<int(Pc&)>& program);

}  // namespace machine::host
