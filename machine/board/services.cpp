#include "machine/board/services.h"

#include <memory>

#include "machine/bios/keyboard.h"
#include "machine/bios/serial_services.h"
#include "machine/bios/video.h"
#include "machine/dos/dos_system.h"
#include "machine/dos/host_link_services.h"
#include "machine/dos/multitasker_services.h"
#include "machine/machine.h"

namespace machine {

void install_all_services(Machine& m) {
  bios::install_video_services(m);
  bios::install_keyboard_services(m);
  bios::install_serial_services(m);
  dos::install_dos_services(m);
  // The multiplex interrupt: resident programs answer by AH; an unclaimed AH returns as it came.
  auto multiplex = std::make_shared<ServiceTable>();
  dos::install_multitasker_services(m, *multiplex);
  dos::install_host_link_services(m, *multiplex);
  m.install_service(0x2F, [multiplex](Regs& r) { (void)multiplex->dispatch(r.ax.h(), r); });
}

}  // namespace machine
