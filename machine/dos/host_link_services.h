#pragma once
// The host link's service on the machine's multiplex interrupt; the calls are in
// machine/host_link_calls.h.

#include "machine/host_link_calls.h"
#include "machine/service_table.h"

namespace machine {
class Machine;
}

namespace machine::dos {

// Installs the host link's functions into the machine's multiplex table.
void install_host_link_services(Machine& m, ServiceTable& multiplex);

}  // namespace machine::dos
