#include "machine/dos/multitasker_services.h"

#include <array>
#include <memory>

#include "machine/machine.h"

namespace machine::dos {
namespace {

// int 15h, int 2Fh AH=16h: how a program asks which multitasker it runs under, and gives up
// its time slice to it. Only the multitasker the machine shows answers.

void not_supported(Regs& r) {
  r.ax.set_h(0x86);
  r.set_carry(true);
}

// int 2Fh AH=16h, Windows:
//   AX=160Ah  in   -
//             out  AX 0, BX 030Ah (3.10), CX 3 (enhanced mode)
//   AX=1680h  releases the time slice (also OS/2's)
//             out  AL 0
void windows_calls(Machine& m, Regs& r) {
  const Multitasker kind = m.config().multitasker;
  if (r.ax == 0x160A && kind == Multitasker::Windows) {
    r.ax = 0;
    r.bx = 0x030A;
    r.cx = 3;
  } else if (r.ax == 0x1680 && (kind == Multitasker::Windows || kind == Multitasker::Os2)) {
    m.wait_for_change();
    r.ax.set_l(0);
  }
}

// int 15h AX=1000h, DESQview: releases the time slice. Anything else at AH=10h is not
// supported.
void desqview_pause(Machine& m, Regs& r) {
  if (r.ax == 0x1000 && m.config().multitasker == Multitasker::DesqView) {
    m.wait_for_change();
    return;
  }
  not_supported(r);
}

constexpr auto kMultiplexFunctions = std::to_array<ServiceFunction<Machine>>({
    {0x16, windows_calls},
});

constexpr auto kSystemFunctions = std::to_array<ServiceFunction<Machine>>({
    {0x10, desqview_pause},
});

}  // namespace

void install_multitasker_services(Machine& m, ServiceTable& multiplex) {
  multiplex.claim_all(m, kMultiplexFunctions);
  // int 15h: a function no table claims is not supported.
  auto system = std::make_shared<ServiceTable>();
  system->claim_all(m, kSystemFunctions);
  m.install_service(0x15, [system](Regs& r) {
    if (!system->dispatch(r.ax.h(), r)) not_supported(r);
  });
}

}  // namespace machine::dos
