// NATTERBY: the sysop-chat door, started by the BBS for one caller.

#include <string>

#include "door/door.h"
#include "machine/host/program_main.h"

namespace {

// Follows door::UsageText in the help answer; the leading newline sets it apart from that text.
constexpr const char* kLinuxUsage =
    "\n"
    "Other drop files: /D32=DOOR32.SYS, /PCB= PCBOARD.SYS's record, /TRI=, /C=, /G=;\n"
    "/S= the page sound script. Switches are read in any case; paths are DOS paths on the\n"
    "machine's drives (C: is the host's root).\n"
    "\n"
    "natterby --help     this text\n"
    "natterby --version  the version\n"
    "The settings (RA, NATTERBY_*) and the line modes: natterby(7); keys and exit codes:\n"
    "natterby(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Help and version are answered first, so neither starts a machine; an empty result means the
  // arguments asked for neither.
  if (const auto answered = machine::host::answer_help_or_version(
          "natterby", argc, argv, door::UsageText("natterby") + kLinuxUsage)) {
    return *answered;
  }
  // The Door is built inside the callback because it needs the Pc handed in there.
  return machine::host::run_on_machine("natterby", argc, argv, machine::host::Arguments::Passed,
                                       [](machine::Pc& m) { return door::Door(m).Run(); });
}
