// PAGEDECK: the full-screen page sound player; it takes no arguments.

#include "machine/host/program_main.h"
#include "pagedeck/player.h"

namespace {

constexpr const char* kUsage =
    "Usage: pagedeck\n"
    "\n"
    "The full-screen page sound player. It takes no arguments: its menu plays the current\n"
    "folder's *.SND page sound scripts, lists its subfolders, and shows Thanks and About.\n"
    "Up and Down choose, Enter runs, Esc goes back (from the menu: ends with exit code 0).\n"
    "\n"
    "pagedeck --help     this text\n"
    "pagedeck --version  the version\n"
    "The speaker and the other settings: natterby(7).\n";

}  // namespace

int main(int argc, char** argv) {
  // An empty result means that neither option was answered, and only then is the machine started;
  // otherwise the value held is the exit code.
  if (const auto answered = machine::host::answer_help_or_version("pagedeck", argc, argv, kUsage)) {
    return *answered;
  }
  // The Player is built inside the callback, so it lives only as long as the run on the machine it
  // is given, and Run's result goes back through run_on_machine as the exit code.
  return machine::host::run_on_machine("pagedeck", argc, argv, machine::host::Arguments::Ignored,
                                       [](machine::Pc& m) { return pagedeck::Player(m).Run(); });
}
