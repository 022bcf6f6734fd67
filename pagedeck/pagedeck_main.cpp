// PAGEDECK: the full-screen page sound player; it takes no arguments.

#include "machine/host/program_main.h"
#include "pagedeck/player.h"

int main(int argc, char** argv) {
  return machine::host::run_on_machine("pagedeck", argc, argv, machine::host::Arguments::Ignored,
                                       [](machine::Pc& m) { return pagedeck::Player(m).Run(); });
}
