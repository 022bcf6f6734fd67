/*
 * Turns the process's environment and command line into a Machine, runs one program on it and
 * gives the exit code. The problem log is made first, so that a bad setting can be reported to it.
 * The settings come next, then the host backends built from them, and both are moved into the
 * Machine. The help and version answer needs none of this.
 */
#include "machine/host/program_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "machine/host/host_setup.h"
#include "machine/host/problem_record.h"
#include "machine/host/signal_watcher.h"
#include "machine/settings.h"

namespace machine::host {

std::string_view suite_version() {
  return NATTERBY_VERSION;
}

std::optional<int> answer_help_or_version(std::string_view name, int argc, char** argv,
                                          std::string_view usage) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  std::string text;
  if (first == "--help") {
    text = usage;
  } else if (first == "--version") {
    text.append(name).append(" ").append(suite_version()).append("\n");
  } else {
    return std::nullopt;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output may be buffered, so a failed write, to a full disk for example, can show up
  // only at the flush.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_on_machine(const char* name, int argc, char** argv, Arguments arguments,
                   const std::function<int(Pc&)>& program) {
  // Every failure and warning reaches the sysop through the system log and the sysop
  // folder's record, beside the program's own messages.
  const std::shared_ptr<ProblemLog> problems =
      make_problem_log(name, [](const std::string& var) -> std::optional<std::string> {
        const char* v = std::getenv(var.c_str());  // NOLINT(concurrency-mt-unsafe): start-up
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
      });
  // Both are declared outside the try block because the Machine takes them over after it.
  Settings settings;
  HostBackends host;
  try {
    settings = read_settings_from_environment();
    settings.machine.environment = process_environment();
    settings.machine.program_host_path = executable_path(argc > 0 ? argv[0] : nullptr);
    if (arguments == Arguments::Passed) {
      // Starts at 1 to leave out the program's own name: "prog a b" passes on a and b.
      for (int i = 1; i < argc; ++i) settings.machine.arguments.emplace_back(argv[i]);
    }
    host = make_host_backends(settings, name, problems);
  } catch (const SettingError& e) {
    problems->report(Problem::Failure, e.what(), std::nullopt);
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  } catch (const RunEndRequested& end) {
    return end.code;  // a signal while the host was still being set up
  }
  Machine m(std::move(settings.machine), std::move(host));
  // The program's result goes through close_host, whose return value becomes the exit code.
  return m.close_host(program(m));
}

}  // namespace machine::host
