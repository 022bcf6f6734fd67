#include "machine/host/host_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "machine/host/attach_console.h"
#include "machine/host/charset_probe.h"
#include "machine/host/chat_log.h"
#include "machine/host/deferred_attach_console.h"
#include "machine/host/deferred_terminal_console.h"
#include "machine/host/headless_console.h"
#include "machine/host/line_factory.h"
#include "machine/host/line_io.h"
#include "machine/host/page_alert.h"
#include "machine/host/page_log.h"
#include "machine/host/serial_line.h"
#include "machine/host/speaker_factory.h"
#include "machine/host/sysop_folder.h"
#include "machine/host/terminal_console.h"

namespace machine::host {

namespace {

bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The descriptors of the process that a line reads and writes, before any line opens.
std::vector<int> descriptors_of(const ComLine& line) {
  const LineMode* mode = line_mode(line.kind);
  if (mode == nullptr) return {};
  switch (mode->descriptors) {
    case LineDescriptors::Own:
      return {};
    case LineDescriptors::Stdio:
      return {STDIN_FILENO, STDOUT_FILENO};
    case LineDescriptors::Handed:
      return {line.fd};
  }
  return {};
}

// Whether standard error reaches a caller: it is a caller's line, or the same terminal or
// socket as one.
bool stderr_reaches_caller(const std::array<ComLine, 4>& lines) {
  for (const ComLine& line : lines) {
    for (const int fd : descriptors_of(line)) {
      if (fd == STDERR_FILENO || same_file(STDERR_FILENO, fd)) return true;
    }
  }
  return false;
}

// The exit code of a hang-up: that of the line on the process's stdio, if one is.
std::optional<int> hangup_exit_code(const std::array<ComLine, 4>& lines) {
  for (const ComLine& line : lines) {
    if (line_uses_stdio(line)) return line_mode(line.kind)->hangup_exit_code;
  }
  return std::nullopt;
}

std::optional<std::string> environment_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read at start-up
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Writes to standard error, unless that reaches the caller. A reader who takes nothing holds a
// write only until a signal asks the run to end. A warning goes to the problem log too.
class StderrLog {
 public:
  StderrLog(std::shared_ptr<const bool> reaches_caller, SignalWatcher* signals,
            std::shared_ptr<ProblemLog> problems)
      : reaches_caller_(std::move(reaches_caller)),
        signals_(signals),
        problems_(std::move(problems)) {}
  // A line of text, its line end included, for the sysop: on standard error and in the log.
  void warn(const std::string& line) const {
    if (problems_) {
      std::string_view text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
      problems_->report(Problem::Warning, text, std::nullopt);
    }
    (*this)(line);
  }
  void operator()(const std::string& text) const {
    if (*reaches_caller_) return;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR && (signals_ == nullptr || !signals_->end_code())) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  std::shared_ptr<const bool> reaches_caller_;
  SignalWatcher* signals_;  // the run's, which outlives every piece that writes here
  std::shared_ptr<ProblemLog> problems_;
};

// Where the sysop's console is served and who may attach; a sysop group that does not exist,
// or that the door's user is not a member of, is refused at start.
AttachOptions attach_options_from_environment(const StderrLog& log) {
  AttachOptions options;
  options.folder = sysop_folder(environment_value);
  options.sysop_group = sysop_group(environment_value);
  if (options.sysop_group) require_sysop_group_member(*options.sysop_group);
  options.log = [log](const std::string& line) { log.warn(line + "\n"); };
  options.last_screen = log;
  return options;
}

std::unique_ptr<AttachConsole> open_attach_console(const AttachOptions& options) {
  prepare_sysop_folder(options.folder, options.sysop_group);
  return make_attach_console(options);
}

// The device of the terminal a terminal console would use: standard output when standard input
// and output are a terminal, else the controlling terminal (from /proc, as its device number
// cannot be had from /dev/tty itself).
std::optional<dev_t> console_terminal() {
  struct stat st {};
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
    if (::fstat(STDOUT_FILENO, &st) == 0) return st.st_rdev;
    return std::nullopt;
  }
  if (!has_controlling_terminal()) return std::nullopt;
  // The seventh field of /proc/self/stat; the second, the name, is in parentheses and may
  // hold blanks.
  std::array<char, 1024> text{};
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ssize_t n = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  const std::string_view stat_line(text.data(), static_cast<std::size_t>(n));
  const std::size_t name_end = stat_line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  const char* p = text.data() + name_end + 1;
  for (int field = 3; field < 7; ++field) {  // state, parent, group, session
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  const long long tty_nr = std::strtoll(p, nullptr, 10);
  if (tty_nr == 0) return std::nullopt;
  return static_cast<dev_t>(tty_nr);
}

// Whether a caller's line is on that terminal: then the sysop's screen must not go there.
bool caller_on_terminal(const std::array<ComLine, 4>& lines, dev_t terminal) {
  for (const ComLine& line : lines) {
    const LineMode* mode = line_mode(line.kind);
    if (mode == nullptr) continue;
    struct stat st {};
    const bool known =
        (mode->descriptors == LineDescriptors::Handed && ::fstat(line.fd, &st) == 0) ||
        (mode->argument == LineArgument::DevicePath && ::stat(line.path.c_str(), &st) == 0);
    if (known && S_ISCHR(st.st_mode) && st.st_rdev == terminal) return true;
  }
  return false;
}

std::string display_name(std::string_view program_name) {
  std::string name(program_name);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Which console the run gets: the one asked for, or by default the sysop's terminal where the
// door has one of its own, its socket where it has none, headless for a key script.
ConsoleKind choose_console(const Settings& settings) {
  const auto& com_lines = settings.host.com_lines;
  const bool stdio_taken = std::any_of(com_lines.begin(), com_lines.end(), line_uses_stdio);
  ConsoleKind kind = settings.host.console;
  // The caller has the process's stdio, so the sysop's screen cannot be there.
  if (stdio_taken && kind == ConsoleKind::Terminal) {
    throw SettingError(
        "NATTERBY_CONSOLE='terminal': standard input and output are a caller's line; use attach");
  }
  // The sysop's terminal: standard input and output, or else the controlling terminal, so the
  // screen (and what goes to CON) reaches it also with both output streams redirected. With a
  // caller on stdio there is none: the door has no terminal of its own.
  const std::optional<dev_t> terminal =
      kind == ConsoleKind::Headless || kind == ConsoleKind::Attach || stdio_taken
          ? std::nullopt
          : console_terminal();
  bool own_terminal = terminal.has_value();
  if (terminal && caller_on_terminal(com_lines, *terminal)) {
    if (kind == ConsoleKind::Terminal) {
      throw SettingError(
          "NATTERBY_CONSOLE='terminal': the terminal is a caller's line; use attach");
    }
    own_terminal = false;
  }
  // A door with no terminal of its own serves its console to the sysop's client; a key
  // script (tests) keeps it headless.
  if (kind == ConsoleKind::Auto) {
    kind = settings.host.keys_given ? ConsoleKind::Headless
           : own_terminal           ? ConsoleKind::Terminal
                                    : ConsoleKind::Attach;
  }
  return kind;
}

// What a console made when first needed serves instead when it cannot be made: the caller is
// served all the same, with the sysop told why nobody can look in.
std::function<std::unique_ptr<ConsoleBackend>(const std::string&)> headless_fall_back(
    std::string notice, const StderrLog& log, bool quiet, SignalWatcher* signals) {
  return [notice = std::move(notice), log, quiet, signals](const std::string& why) {
    log.warn(notice + why + "\n");
    HeadlessOptions options;
    options.print_last_screen = !quiet;
    options.signals = signals;
    return make_headless_console({}, options);
  };
}

// The console of that kind; where it serves a socket, the relay that takes the speaker's tones
// to its clients.
std::unique_ptr<ConsoleBackend> make_console(ConsoleKind kind, const Settings& settings,
                                             const StderrLog& log, bool quiet,
                                             SignalWatcher* signals, std::string_view program_name,
                                             SpeakerSink*& tone_relay) {
  std::unique_ptr<ConsoleBackend> made;
  if (kind == ConsoleKind::Attach && settings.host.console == ConsoleKind::Attach) {
    // Asked for by name: served from the start, and a door that cannot serve it does not run.
    try {
      auto console = open_attach_console(attach_options_from_environment(log));
      tone_relay = &console->tone_relay();
      made = std::move(console);
    } catch (const SettingError&) {
      throw;
    } catch (const std::runtime_error& e) {
      throw SettingError(std::string("NATTERBY_CONSOLE='attach': ") + e.what());
    }
  } else if (kind == ConsoleKind::Attach) {
    // The default: served once the run needs it, so a usage text or a refusal makes no socket.
    DeferredAttachOptions deferred;
    deferred.open = [options = attach_options_from_environment(log)] {
      return open_attach_console(options);
    };
    deferred.fall_back =
        headless_fall_back("the sysop's console cannot be attached: ", log, quiet, signals);
    deferred.last_screen = log;
    auto console = std::make_unique<DeferredAttachConsole>(std::move(deferred));
    tone_relay = &console->tone_relay();
    made = std::move(console);
  }
  if (kind == ConsoleKind::Terminal) {
    // Set up once the run needs it, so a usage text or a refusal loads no terminal library.
    DeferredTerminalOptions deferred;
    deferred.program_name = display_name(program_name);
    deferred.signals = signals;
    deferred.fall_back =
        headless_fall_back("the sysop's terminal cannot be used: ", log, quiet, signals);
    try {
      made = std::make_unique<DeferredTerminalConsole>(std::move(deferred));
    } catch (const std::runtime_error& e) {
      throw SettingError(std::string("NATTERBY_CONSOLE='terminal': ") + e.what());
    }
  } else if (kind == ConsoleKind::Headless) {
    try {
      HeadlessOptions options;
      options.print_last_screen = !quiet;
      options.signals = signals;
      made = make_headless_console(settings.host.key_script, options);
    } catch (const std::exception& e) {
      throw SettingError(std::string("NATTERBY_KEYS: ") + e.what());
    }
  }
  return made;
}

// What watches the door's status for the sysop: the page alert command and the chat log.
void add_watchers(HostBackends& host, const Settings& settings, const StderrLog& log) {
  if (!settings.host.page_command.empty()) {
    PageAlertOptions alert;
    alert.command = settings.host.page_command;
    alert.environment = process_environment();
    alert.log = [log](const std::string& line) { log.warn(line + "\n"); };
    host.watchers.push_back(make_page_alert(std::move(alert)));
  }
  // Every page that ends is on record, for the sysop's missed pages.
  host.watchers.push_back(
      std::make_unique<PageLog>(page_state_folder(environment_value),
                                [log](const std::string& line) { log.warn(line + "\n"); }));
  if (!settings.host.chat_log_folder.empty()) {
    host.watchers.push_back(std::make_unique<ChatLog>(
        settings.host.chat_log_folder, [log](const std::string& line) { log.warn(line + "\n"); }));
  }
}

// Opens a line the door program hands over on a descriptor of the BBS's.
auto handed_line_opener(const Settings& settings, const std::shared_ptr<bool>& stderr_to_caller,
                        SignalWatcher* signals) {
  const CallerCharset charset = settings.host.charset;
  return [charset, stderr_to_caller,
          signals](const LineHandoffRequest& request) -> std::unique_ptr<LineDevice> {
    if (!is_open_fd(request.fd)) return nullptr;
    // What the BBS says the descriptor is, it must be: a telnet socket a socket, a serial
    // device a terminal; a raw stream may be any.
    if ((request.kind == LineHandoff::TelnetSocket && !is_socket(request.fd)) ||
        (request.kind == LineHandoff::SerialDevice && ::isatty(request.fd) == 0)) {
      return nullptr;
    }
    if (request.fd == STDERR_FILENO || same_file(STDERR_FILENO, request.fd)) {
      *stderr_to_caller = true;
    }
    if (request.kind == LineHandoff::SerialDevice) {
      // The device the BBS opened, on the very descriptor it handed over: its settings and
      // DTR stay the BBS's.
      auto device =
          make_serial_line(UniqueFd(request.fd), SerialSetup::KeepTheBbsSettings, signals);
      return line_in_charset(std::move(device), charset);
    }
    ComLine line;
    line.kind = LineKind::Fd;
    line.fd = request.fd;
    line.telnet = request.kind == LineHandoff::TelnetSocket;
    line.charset = charset;
    return open_line(line, "descriptor " + std::to_string(request.fd), signals);
  };
}

}  // namespace

HostBackends make_host_backends(const Settings& settings, std::string_view program_name,
                                std::shared_ptr<ProblemLog> problems) {
  HostBackends host;
  host.problems = problems;
  const auto& com_lines = settings.host.com_lines;
  // A stderr that reaches a caller is looked at before any line opens (an fd line owns its
  // descriptor from then on).
  const bool quiet = stderr_reaches_caller(com_lines);
  // Whether standard error reaches the caller, once a handed-over line is known too.
  auto stderr_to_caller = std::make_shared<bool>(quiet);
  const ConsoleKind kind = choose_console(settings);
  // Signals are watched from the start, before anything waits: a SIGINT is the sysop's
  // Ctrl-Break only on the sysop's terminal, and a hang-up of a caller's stdio is the call's.
  try {
    host.signals = std::make_unique<SignalWatcher>(
        SignalWatcher::Options{.interrupt_is_break = kind == ConsoleKind::Terminal,
                               .hangup_exit_code = hangup_exit_code(com_lines)});
  } catch (const std::runtime_error& e) {
    throw SettingError(e.what());
  }
  const StderrLog log(stderr_to_caller, host.signals.get(), std::move(problems));
  // Lines first: a listening line waits for its caller before the sysop's screen is drawn.
  for (std::size_t i = 0; i < com_lines.size(); ++i) {
    host.lines.at(i) =
        open_line(com_lines.at(i), "NATTERBY_COM" + std::to_string(i + 1), host.signals.get());
  }
  SpeakerSink* tone_relay = nullptr;
  host.console =
      make_console(kind, settings, log, quiet, host.signals.get(), program_name, tone_relay);
  host.speaker = make_speaker(settings.host, *host.console);
  if (tone_relay != nullptr) host.speaker = make_tee_speaker(std::move(host.speaker), *tone_relay);
  add_watchers(host, settings, log);
  host.open_handed_line = handed_line_opener(settings, stderr_to_caller, host.signals.get());
  return host;
}

std::vector<std::string> process_environment() {
  std::vector<std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) vars.emplace_back(*e);
  return vars;
}

std::string executable_path(const char* argv0) {
  // The path the program was started by, as it was written (DOS's names make it absolute); a
  // bare name was found on PATH, and the system says where.
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) return argv0;
  char resolved[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) return std::string(resolved, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace machine::host
