// PAGEDECK: the full-screen page sound player.

#include <cstdio>

#include "machine/host/host_setup.h"
#include "machine/machine.h"
#include "machine/settings.h"
#include "pagedeck/player.h"

int main(int argc, char** argv) {
  machine::Settings settings;
  machine::HostBackends host;
  try {
    settings = machine::read_settings_from_environment();
    settings.machine.environment = machine::host::process_environment();
    settings.machine.program_host_path = machine::host::executable_path(argc > 0 ? argv[0] : nullptr);
    host = machine::host::make_host_backends(settings);
  } catch (const machine::SettingError& e) {
    std::fprintf(stderr, "pagedeck: %s\n", e.what());
    return 1;
  }
  machine::Machine m(settings.machine, std::move(host));
  pagedeck::Player player(m);
  return player.Run();
}
