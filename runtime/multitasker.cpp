/*
 * Finds the multitasker by probing for OS/2, Windows and DESQview in turn, the first match
 * winning, and keeps the result for GiveUpTimeSlice to choose its interrupt by. Until detection
 * has run, giving up a slice does nothing.
 */
#include "runtime/multitasker.h"

#include "machine/pc.h"

namespace runtime {

using machine::Regs;

Multitasker::Multitasker(machine::Pc& m) : m_(m) {}

void Multitasker::DetectMultitasker() {
  kind_ = kMultitaskerNone;

  Regs version;
  version.ax = 0x3001;
  m_.intr(0x21, version);
  if (version.ax.l() == 20) {
    kind_ = kMultitaskerOs2;
    return;
  }

  Regs windows;
  windows.ax = 0x160A;
  m_.intr(0x2F, windows);
  if (windows.ax == 0) {
    kind_ = kMultitaskerWindows;
    return;
  }

  // The set-date call with a date DOS rejects; DESQview answers it instead.
  Regs desqview;
  desqview.ax = 0x2B01;
  // CX is the year, here 17477, far beyond what DOS accepts, so plain DOS answers AL = FFh and
  // leaves the date alone.
  desqview.cx = 0x4445;
  desqview.dx = 0x5351;
  m_.intr(0x21, desqview);
  if (desqview.ax.l() != 0xFF) kind_ = kMultitaskerDesqView;
}

void Multitasker::GiveUpTimeSlice() {
  if (!SliceEnabled) return;
  Regs r;
  switch (kind_) {
    case kMultitaskerDesqView:
      r.ax = 0x1000;
      m_.intr(0x15, r);
      break;
    case kMultitaskerOs2:
    case kMultitaskerWindows:
      r.ax = 0x1680;
      m_.intr(0x2F, r);
      break;
    default:
      break;
  }
}

}  // namespace runtime
