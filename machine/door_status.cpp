#include "machine/door_status.h"

namespace machine {

PageOutcome page_outcome_at_end(int exit_code) {
  switch (exit_code) {
    case 0:    // F2 hangs up and F10 ends the door, both with 0
    case 255:  // Ctrl-Break at the sysop's keyboard
      return PageOutcome::EndedBySysop;
    case 3:
      return PageOutcome::CarrierLost;
    case 4:
      return PageOutcome::TimeExpired;
    default:
      return exit_code > 128 && exit_code < 160 ? PageOutcome::EndedBySignal : PageOutcome::Other;
  }
}

}  // namespace machine
