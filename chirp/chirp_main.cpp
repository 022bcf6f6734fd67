// !CHIRP: plays one page sound script from the command line.

#include "chirp/chirp.h"
#include "machine/host/program_main.h"

int main(int argc, char** argv) {
  return machine::host::run_on_machine("!chirp", argc, argv, machine::host::Arguments::Passed,
                                       [](machine::Pc& m) { return chirp::Chirp(m).Run(); });
}
