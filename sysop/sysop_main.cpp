// natterby-sysop: the sysop's console for doors that run without a terminal of their own.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "machine/host/sysop_folder.h"
#include "sysop/client_speaker.h"
#include "sysop/sysop_app.h"

namespace {

constexpr const char* kUsage =
    "Usage: natterby-sysop [NODE | --list | --help | --version]\n"
    "\n"
    "The sysop's screen and keyboard for NATTERBY doors that run without a terminal of\n"
    "their own, as a BBS starts them. Each such door serves its local console in the\n"
    "sysop folder; this reaches it from any terminal of the door's user (an ssh login too).\n"
    "\n"
    "  (no argument)  a live overview of every door: node, user, speed, phase (with a * when\n"
    "                 a sysop is attached), time left, and the page's reason, highlighted\n"
    "                 while it rings, or how it ended. A new page rings: the\n"
    "                 terminal's bell and the page's tones. Up and Down or the node number\n"
    "                 choose a door, Enter attaches, Esc (or q) quits.\n"
    "  NODE           attach to the door on that node at once.\n"
    "  --list         print every door once, one line each: node, user, phase, the page's\n"
    "                 reason and how the last page ended, separated by tabs; then exit.\n"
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
    "                          bell in an ssh login, else alsa)\n";

std::optional<std::string> environment_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read at start-up
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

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

int main(int argc, char** argv) {
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--version") {
    std::puts("natterby-sysop " NATTERBY_VERSION);
    return 0;
  }
  if (arg == "--help" || arg == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  sysop::SysopOptions options;
  options.folders = machine::host::sysop_folders_to_search(environment_value);
  try {
    options.sysop_group = machine::host::sysop_group(environment_value);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  if (arg == "--list") return sysop::print_list(options, stdout, stderr);
  if (!arg.empty()) {
    options.attach_node = node_number(arg);
    if (!options.attach_node) {
      std::fprintf(stderr, "natterby-sysop: '%s' is not a node number\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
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
