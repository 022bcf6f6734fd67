#include "machine/dos/multitasker_services.h"

#include "machine/machine.h"

namespace machine::dos {

void install_multitasker_services(Machine& m) {
  const Multitasker kind = m.config().multitasker;

  m.install_service(0x2F, [&m, kind](Regs& r) {
    if (r.ax == 0x160A && kind == Multitasker::Windows) {
      r.ax = 0;
      r.bx = 0x030A;  // Windows 3.10
      r.cx = 3;       // enhanced mode
    } else if (r.ax == 0x1680 && (kind == Multitasker::Windows || kind == Multitasker::Os2)) {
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
