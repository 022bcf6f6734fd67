/*
 * Rings only when silence turns to sound; a change of pitch updates hz_ without a ring.
 */
#include "machine/host/bell_speaker.h"

namespace machine::host {

void BellSpeaker::set_tone(Micros at, uint32_t freq_hz) {
  const bool starts = hz_ == 0 && freq_hz != 0;
  hz_ = freq_hz;
  if (!starts || (last_ring_ && at - *last_ring_ < kQuietGap)) return;
  last_ring_ = at;
  ring_();
}

}  // namespace machine::host
