#pragma once
// The multitasker the machine shows itself running under, as programs detect it:
//   OS/2 DOS box   DOS version 20.x; int 2Fh AX=1680h releases the time slice
//   Windows        int 2Fh AX=160Ah returns AX=0; AX=1680h releases the time slice
//   DESQview       int 21h AX=2B01h CX=4445h DX=5351h returns AL other than FFh;
//                  int 15h AX=1000h pauses
// A release hands the wait to the host until input arrives or a tick passes.

#include "machine/service_table.h"

namespace machine {
class Machine;
}

namespace machine::dos {

// int 2Fh functions go into multiplex (by AH); int 15h gets a table of its own.
void install_multitasker_services(Machine& m, ServiceTable& multiplex);

}  // namespace machine::dos
