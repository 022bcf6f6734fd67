// natterby-sysop: the sysop's console for doors that run without a terminal of their own.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/host/page_log.h"
#include "machine/host/sysop_folder.h"
#include "sysop/alert_config.h"
#include "sysop/alert_sender.h"
#include "sysop/availability.h"
#include "sysop/client_speaker.h"
#include "sysop/problems.h"
#include "sysop/sysop_app.h"
#include "sysop/watch_app.h"

namespace {

// Printed on stdout with exit code 0 for --help, and on stderr with exit code 2 for wrong
// arguments, so a script that reads stdout does not take the help for a result. The text is
// written by hand: an option added to main() or a changed default needs its line here too.
constexpr const char* kUsage =
    "Usage: natterby-sysop [NODE | --list | --problems | --watch | --events |\n"
    "                       --test-alert NAME | --seen | --help | --version]\n"
    "\n"
    "The sysop's screen and keyboard for NATTERBY doors that run without a terminal of\n"
    "their own, as a BBS starts them. Each such door serves its local console in the\n"
    "sysop folder; this reaches it from any terminal of the door's user (an ssh login too).\n"
    "\n"
    "  (no argument)  a live overview of every door: node, user, speed, phase (with a * when\n"
    "                 a sysop is attached), time left, and the page's reason, highlighted\n"
    "                 while it rings, or how it ended. A new page rings: the\n"
    "                 terminal's bell and the page's tones. Up and Down or the node number\n"
    "                 choose a door, Enter attaches, Esc (or q) quits. Missed pages show at\n"
    "                 the top until M marks them seen; A switches the alerts' availability.\n"
    "  NODE           attach to the door on that node at once.\n"
    "  --list         print the missed pages (first field 'missed'), then every door\n"
    "                 once, one line each: node, user, phase, the page's reason and how\n"
    "                 the last page ended, separated by tabs; then exit.\n"
    "  --problems     print the doors' recent failures and warnings (start-up failures,\n"
    "                 a CONFIG.RA or chat log that cannot be used), oldest first; then\n"
    "                 exit. The overview shows the latest on its news line.\n"
    "  --watch        send the alerts of the alerts file when a page starts, without a\n"
    "                 terminal (as a service); one watcher per user is active.\n"
    "  --events       print one JSON object per line for each thing that happens at the\n"
    "                 doors, until ended.\n"
    "  --test-alert NAME  send the alerts file's target NAME a test and say what came back.\n"
    "  --seen         mark the missed pages seen.\n"
    "  --help         this text.\n"
    "  --version      the version.\n"
    "\n"
    "Attached, the door's local screen is shown as its own terminal would show it, and\n"
    "every key goes to the door (the page's answer, chat typing, F1 F2 F3 F5 F10 PgUp;\n"
    "Ctrl-C is the door's Ctrl-Break). Ctrl-] returns to the overview and leaves the door\n"
    "running; a door that ends returns there with a line saying how it ended.\n"
    "\n"
    "Settings:\n"
    "  NATTERBY_SYSOP_DIR      the sysop folder (default $XDG_RUNTIME_DIR/natterby; the\n"
    "                          temporary folder's natterby-UID is looked in as well)\n"
    "  NATTERBY_SYSOP_GROUP    the sysop group of a door user's folder to use (with\n"
    "                          NATTERBY_SYSOP_DIR naming it); otherwise only this user's\n"
    "                          folders and doors are used\n"
    "  NATTERBY_SYSOP_SPEAKER  alsa, bell or none: where a page's tones sound (default\n"
    "                          bell in an ssh login, else alsa)\n"
    "  NATTERBY_ALERTS         the alerts file (default $XDG_CONFIG_HOME/natterby/alerts.conf)\n"
    "  NATTERBY_AVAILABILITY   the sysop's hours (default\n"
    "                          $XDG_CONFIG_HOME/natterby/availability)\n"
    "  XDG_STATE_HOME          the page log is natterby/pages.jsonl in it\n";

// Handed to the folder, path, group and speaker lookups in main(), which take their settings
// through it. A variable that is set but empty comes back as an empty string, not as nullopt, so a
// lookup can tell the two apart. The value is copied because getenv's storage may change with the
// environment.
std::optional<std::string> environment_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read at start-up
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Takes plain decimal digits only, so a sign, a space or a mistyped option gives nullopt. At most
// five digits reach stoul, which therefore cannot overflow or throw; the range check then drops
// 65536 to 99999. "65535" gives 65535, "00003" gives 3, and "0" is taken as node 0.
std::optional<uint16_t> node_number(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const unsigned long n = std::stoul(text);
  if (n > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(n);
}

}  // namespace

// Each mode returns at its own line, and an argument that none of them matched is read as a node
// number at the end. Exit code 2 means wrong arguments, 1 a setting that cannot be used; the modes
// return their own codes.
int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  // The watcher's alerts are sent by this program started again (sysop/alert_sender.h).
  if (argc == 2 && arg == sysop::kSendingMode) return sysop::run_sending_process();
  // Answered before the argument count is checked and before the settings are read, so a bad
  // environment value cannot keep the version or the help from being shown.
  if (arg == "--version") {
    std::puts("natterby-sysop " NATTERBY_VERSION);
    return 0;
  }
  if (arg == "--help" || arg == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool takes_name = arg == "--test-alert";
  // argc counts the program name: --test-alert needs exactly 3, the rest at most 2. So "--list x"
  // and a bare "--test-alert" both end here, while no argument at all (argc 1) goes on to the
  // overview.
  if (argc > (takes_name ? 3 : 2) || (takes_name && argc != 3)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  sysop::SysopOptions options;
  options.folders = machine::host::sysop_folders_to_search(environment_value);
  options.state_folder = machine::host::page_state_folder(environment_value);
  options.alerts_path = sysop::alert_config_path(environment_value);
  options.availability_path = sysop::availability_path(environment_value);
  // A group setting that is refused arrives as an exception. Ending here keeps the modes below
  // from searching the folders as if no group had been set.
  try {
    options.sysop_group = machine::host::sysop_group(environment_value);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  // The missed pages go out first on the same stream, so they stand before the doors' lines; the
  // exit code is print_list's alone.
  if (arg == "--list") {
    std::fputs(sysop::missed_list_text(options.state_folder).c_str(), stdout);
    return sysop::print_list(options, stdout, stderr);
  }
  if (arg == "--problems") return sysop::print_problems(options.folders, stdout);
  if (arg == "--watch") return sysop::run_watch(options);
  if (arg == "--events") return sysop::run_events(options, stdout);
  if (arg == "--seen") return sysop::mark_seen(options, stderr);
  if (takes_name) return sysop::run_test_alert(options, argv[2], stdout, stderr);
  if (!arg.empty()) {
    options.attach_node = node_number(arg);
    if (!options.attach_node) {
      std::fprintf(stderr, "natterby-sysop: '%s' is not a node number\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Read this late because the modes above have returned by now: a bad speaker setting stops the
  // overview, but not --list or --watch.
  try {
    options.speaker = sysop::client_speaker_kind(environment_value);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  // Ctrl-Z is a key for the door, and the terminal is raw: no stop to take care of.
  ::signal(SIGTSTP, SIG_IGN);
  return sysop::run_interactive(options);
}
