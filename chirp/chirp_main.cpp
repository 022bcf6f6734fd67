// !CHIRP: plays one page sound script from the command line.

#include <string>

#include "chirp/chirp.h"
#include "machine/host/program_main.h"

namespace {

// Follows kUsage and a line break in the help text, so its own leading newline leaves a blank line
// between the two.
constexpr const char* kLinuxUsage =
    "\n"
    "Plays the page sound script once through the speaker and ends. The name is the script's\n"
    "DOS path as given (C: is the host's root); only the first argument counts. A key stops\n"
    "the play when the tone sounding ends; Ctrl-C ends it with exit code 255.\n"
    "\n"
    "!CHIRP --help     this text\n"
    "!CHIRP --version  the version\n"
    "The speaker and the other settings: natterby(7).\n";

}  // namespace

// A request for help or the version is answered before any machine is started, and the value
// returned for it becomes the exit code. Otherwise the lambda builds the Chirp on the machine it
// is handed, and its Run supplies the exit code.
int main(int argc, char** argv) {
  if (const auto answered = machine::host::answer_help_or_version(
          "!chirp", argc, argv, std::string(chirp::kUsage) + "\n" + kLinuxUsage)) {
    return *answered;
  }
  return machine::host::run_on_machine("!chirp", argc, argv, machine::host::Arguments::Passed,
                                       [](machine::Pc& m) { return chirp::Chirp(m).Run(); });
}
