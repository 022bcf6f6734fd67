#include "machine/host/host_setup.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "machine/host/headless_console.h"
#include "machine/host/speaker_factory.h"
#include "machine/host/terminal_console.h"

namespace machine::host {

HostBackends make_host_backends(const Settings& settings) {
  HostBackends host;
  ConsoleKind kind = settings.host.console;
  if (kind == ConsoleKind::Auto) {
    kind = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1 ? ConsoleKind::Terminal
                                                                       : ConsoleKind::Headless;
  }
  if (kind == ConsoleKind::Terminal) {
    try {
      host.console = make_terminal_console();
    } catch (const std::runtime_error& e) {
      throw SettingError(std::string("NATTERBY_CONSOLE='terminal': ") + e.what());
    }
  } else {
    try {
      host.console = make_headless_console(settings.host.key_script);
    } catch (const std::exception& e) {
      throw SettingError(std::string("NATTERBY_KEYS: ") + e.what());
    }
  }
  host.speaker = make_speaker(settings.host, *host.console);
  return host;
}

std::vector<std::string> process_environment() {
  std::vector<std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) vars.emplace_back(*e);
  return vars;
}

std::string executable_path(const char* argv0) {
  char resolved[PATH_MAX];
  if (argv0 != nullptr && ::realpath(argv0, resolved) != nullptr) return resolved;
  const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) return std::string(resolved, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace machine::host
