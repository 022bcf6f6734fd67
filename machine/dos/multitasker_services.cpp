/*
 * Answers the calls by which a program detects a multitasker or gives up its time slice, according
 * to the configured kind.
 */
#include "machine/dos/multitasker_services.h"

#include "machine/machine.h"

namespace machine::dos {

void install_multitasker_services(Machine& m, ServiceTable& multiplex) {
  const Multitasker kind = m.config().multitasker;

  multiplex.set(0x16, [&m, kind](Regs& r) {
    // A call that matches neither branch leaves the registers unchanged.
    if (r.ax == 0x160A && kind == Multitasker::Windows) {
      r.ax = 0;
      r.bx = 0x030A;  // Windows 3.10
      r.cx = 3;       // enhanced mode
    } else if (r.ax == 0x1680 && (kind == Multitasker::Windows || kind == Multitasker::Os2)) {
      // An idle program sleeps here until something changes, instead of spinning.
      m.wait_for_change();
      r.ax.set_l(0);
    }
  });

  m.install_service(0x15, [&m, kind](Regs& r) {
    if (r.ax == 0x1000 && kind == Multitasker::DesqView) {
      m.wait_for_change();
      return;
    }
    r.ax.set_h(0x86);  // function not supported
    r.set_carry(true);
  });
}

}  // namespace machine::dos
