// NATTERBY: the sysop-chat door, started by the BBS for one caller.

#include "door/door.h"
#include "machine/host/program_main.h"

int main(int argc, char** argv) {
  return machine::host::run_on_machine("natterby", argc, argv, machine::host::Arguments::Passed,
                                       [](machine::Pc& m) { return door::Door(m).Run(); });
}
