#pragma once
// Puts the machine's BIOS, DOS and resident services at their vectors.

namespace machine {
class Machine;

void install_all_services(Machine& m);

}  // namespace machine
