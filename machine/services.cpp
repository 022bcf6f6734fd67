/*
 * Puts the BIOS, DOS and multitasker services on a machine by running their installers in turn; an
 * installer that takes an earlier one's vector replaces it.
 */
#include "machine/services.h"

#include "machine/bios/keyboard.h"
#include "machine/bios/serial_services.h"
#include "machine/bios/video.h"
#include "machine/dos/dos_system.h"
#include "machine/dos/multitasker_services.h"
#include "machine/machine.h"

namespace machine {

void install_all_services(Machine& m) {
  bios::install_video_services(m);
  bios::install_keyboard_services(m);
  bios::install_serial_services(m);
  dos::install_dos_services(m);
  dos::install_multitasker_services(m);
}

}  // namespace machine
