// A run's host side on Windows: the console, the lines and the speaker from the settings.
// The attachable console is not built here: a door with no console of its own runs headless.
#include "machine/host/host_setup.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "machine/host/charset_probe.h"
#include "machine/host/chat_log.h"
#include "machine/host/headless_console.h"
#include "machine/host/line_factory.h"
#include "machine/host/page_alert.h"
#include "machine/host/speaker_factory.h"
#include "machine/host/win32/win32_console.h"
#include "machine/host/win32/win32_handles.h"
#include "machine/host/win32/win32_lines.h"

namespace machine::host {
namespace {

std::string display_name(std::string_view program_name) {
  std::string name(program_name);
  // std::toupper is undefined for negative values other than EOF, and a char above 7Fh is negative
  // where char is signed, so it goes through unsigned char first.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Standard error, unless a caller is on the process's stdio.
void log_line(bool quiet, const std::string& text) {
  // The text is an argument and not the format, so a percent sign in it prints as it stands.
  if (!quiet) (void)std::fprintf(stderr, "%s", text.c_str());
}

// Settles the setting to Terminal or Headless: Attach and a Terminal that clashes with a stdio
// caller are refused by throwing, and Auto is resolved last. make_host_backends relies on this
// when it treats whatever is not Terminal as headless.
ConsoleKind choose_console(const Settings& settings, bool stdio_taken) {
  ConsoleKind kind = settings.host.console;
  if (kind == ConsoleKind::Attach) {
    throw SettingError(
        "NATTERBY_CONSOLE='attach': the Windows build has no attachable console; use terminal "
        "or headless");
  }
  if (stdio_taken && kind == ConsoleKind::Terminal) {
    throw SettingError(
        "NATTERBY_CONSOLE='terminal': standard input and output are a caller's line");
  }
  if (kind == ConsoleKind::Auto) {
    // The three conditions are joined before the ?: applies, so one of them is enough for
    // Headless: with keys given, even a process that has its own console runs headless.
    kind = settings.host.keys_given || stdio_taken || !has_own_console() ? ConsoleKind::Headless
                                                                         : ConsoleKind::Terminal;
  }
  return kind;
}

// The exit code of a hang-up: that of the line on the process's stdio, if one is.
std::optional<int> hangup_exit_code(const std::array<ComLine, 4>& lines) {
  for (const ComLine& line : lines) {
    // The first line on stdio decides; later ones are not looked at.
    if (line_uses_stdio(line)) return line_mode(line.kind)->hangup_exit_code;
  }
  return std::nullopt;
}

}  // namespace

// The order of the steps matters: the signal watcher comes before the lines and the console, which
// take a pointer to it, and the console comes before the speaker, which takes a reference to it. A
// setting that cannot be met leaves as a SettingError, and what was built so far is released with
// host.
HostBackends make_host_backends(const Settings& settings, std::string_view program_name,
                                std::shared_ptr<ProblemLog> problems) {
  HostBackends host;
  host.problems = std::move(problems);
  const auto& com_lines = settings.host.com_lines;
  const bool stdio_taken = std::any_of(com_lines.begin(), com_lines.end(), line_uses_stdio);
  const bool quiet = stdio_taken;
  const ConsoleKind kind = choose_console(settings, stdio_taken);
  try {
    host.signals = std::make_unique<SignalWatcher>(
        SignalWatcher::Options{.interrupt_is_break = kind == ConsoleKind::Terminal,
                               .hangup_exit_code = hangup_exit_code(com_lines)});
  } catch (const std::runtime_error& e) {
    throw SettingError(e.what());
  }
  for (std::size_t i = 0; i < com_lines.size(); ++i) {
    // Settings count from 1, so index 0 is reported as NATTERBY_COM1. A listening line holds the
    // loop here until its caller connects, so later lines and the console are opened only after
    // that.
    host.lines.at(i) =
        open_line(com_lines.at(i), "NATTERBY_COM" + std::to_string(i + 1), host.signals.get());
  }
  if (kind == ConsoleKind::Terminal) {
    try {
      host.console = make_win32_console(display_name(program_name), host.signals.get());
    } catch (const std::runtime_error& e) {
      throw SettingError(std::string("NATTERBY_CONSOLE='terminal': ") + e.what());
    }
  } else {
    try {
      HeadlessOptions options;
      options.print_last_screen = !quiet;
      options.signals = host.signals.get();
      host.console = make_headless_console(settings.host.key_script, options);
    } catch (const std::exception& e) {
      // The catch is wider than the terminal's above: whatever std::exception the headless console
      // throws is reported against the key script.
      throw SettingError(std::string("NATTERBY_KEYS: ") + e.what());
    }
  }
  host.speaker = make_speaker(settings.host, *host.console);
  if (!settings.host.page_command.empty()) {
    PageAlertOptions alert;
    alert.command = settings.host.page_command;
    alert.environment = process_environment();
    // quiet is captured by value because the callback is kept by the watcher and runs after this
    // function has returned.
    alert.log = [quiet](const std::string& line) { log_line(quiet, line + "\n"); };
    host.watchers.push_back(make_page_alert(std::move(alert)));
  }
  if (!settings.host.chat_log_folder.empty()) {
    host.watchers.push_back(std::make_unique<ChatLog>(
        settings.host.chat_log_folder,
        [quiet](const std::string& line) { log_line(quiet, line + "\n"); }));
  }
  const CallerCharset charset = settings.host.charset;
  // The lambda below outlives this function, so it copies the charset and the bare pointer instead
  // of referring to settings or host. The watcher stays at its address when host is moved out, but
  // it must live as long as the lambda is called.
  SignalWatcher* signals = host.signals.get();
  host.open_handed_line =
      [charset, signals](const LineHandoffRequest& request) -> std::unique_ptr<LineDevice> {
    return line_in_charset(open_handed_line(request, signals), charset);
  };
  return host;
}

std::vector<std::string> process_environment() {
  std::vector<std::string> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return vars;
  // The block is a run of terminated strings closed by an empty one. For "A=1" the length is 3 and
  // the step 4, over the terminator to the next entry.
  for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) {
    if (*e == L'=') continue;  // the per-drive folders cmd.exe keeps ("=C:=C:\BBS")
    vars.push_back(win32::narrow(e));
  }
  ::FreeEnvironmentStringsW(block);
  return vars;
}

std::string executable_path(const char* /*argv0*/) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // A path that does not fit is cut and the call returns the full buffer size; one that fits
    // returns its length without the terminator. So n == buf.size() means try again with double
    // the room: 260, 520, 1040.
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return win32::host_path_of(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace machine::host
