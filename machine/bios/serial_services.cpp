#include "machine/bios/serial_services.h"

#include "machine/machine.h"

namespace machine::bios {

void install_serial_services(Machine& /*m*/) {}

}  // namespace machine::bios
