// !CHIRP: plays one page sound script from the command line.

#include <cstdio>

#include "chirp/chirp.h"
#include "machine/host/host_setup.h"
#include "machine/machine.h"
#include "machine/settings.h"

int main(int argc, char** argv) {
  machine::Settings settings;
  machine::HostBackends host;
  try {
    settings = machine::read_settings_from_environment();
    settings.machine.environment = machine::host::process_environment();
    settings.machine.program_host_path = machine::host::executable_path(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc; ++i) settings.machine.arguments.emplace_back(argv[i]);
    host = machine::host::make_host_backends(settings);
  } catch (const machine::SettingError& e) {
    std::fprintf(stderr, "!chirp: %s\n", e.what());
    return 1;
  }
  machine::Machine m(settings.machine, std::move(host));
  chirp::Chirp chirp(m);
  return chirp.Run();
}
