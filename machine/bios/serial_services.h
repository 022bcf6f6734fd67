#pragma once
// int 14h: the BIOS serial service, or a FOSSIL driver when the machine is set up with one
// resident (functions 00h-0Ah; 04h answers 1954h).

namespace machine {
class Machine;
}

namespace machine::bios {

void install_serial_services(Machine& m);

}  // namespace machine::bios
