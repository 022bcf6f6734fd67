/*
 * Times a step either by polling the DOS clock for changes or by one console delay.
 */
#include "sound/sound_waits.h"

#include "machine/pc.h"
#include "runtime/console_facility.h"

namespace sound {
namespace {

uint8_t Hundredths(machine::Pc& m) {
  machine::Regs r;
  r.ax.set_h(0x2C);
  m.intr(0x21, r);
  return r.dx.l();
}

}  // namespace

void TickWait(machine::Pc& m, uint16_t duration) {
  // A duration of 50 asks for 10 changes, and 0 to 4 ask for none.
  const auto target = static_cast<uint16_t>(duration / 5);
  uint8_t seen = Hundredths(m);
  uint16_t count = 0;
  do {
    const uint8_t now = Hundredths(m);
    // Changes are counted, not their size: a jump from 98 to 3 is one.
    if (now != seen) {
      seen = now;
      ++count;
    }
  } while (count < target);
}

void DelayWait(runtime::ConsoleFacility& crt, uint16_t duration) {
  crt.Delay(static_cast<uint16_t>(duration * 10U));
}

}  // namespace sound
