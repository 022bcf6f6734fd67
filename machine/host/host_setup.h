#pragma once
// Builds a machine's host side from its settings: the console the sysop uses, the lines and
// the speaker.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "machine/settings.h"

namespace machine::host {

// Throws SettingError when the chosen console cannot be had (no terminal for "terminal").
// program_name is the program's name as the sysop knows it ("natterby").
// problems, when given, hears of the run's failures and warnings (host link function 0Eh, the
// host's own warnings, run-time errors).
HostBackends make_host_backends(const Settings& settings,
                                std::string_view program_name = "the program",
                                std::shared_ptr<ProblemLog> problems = {});

// The host process's environment, "NAME=value" each, for the DOS environment.
std::vector<std::string> process_environment();

// The host path of the running executable, from the path it was started by.
std::string executable_path(const char* argv0);

}  // namespace machine::host
