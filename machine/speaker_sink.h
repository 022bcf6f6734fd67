#pragma once
// Where the PC speaker's square wave goes: the sound card, a WAV file, a recording, nowhere.

#include <cstdint>

#include "machine/clock.h"

namespace machine {

class SpeakerSink {
 public:
  virtual ~SpeakerSink() = default;
  // From machine time at on, the speaker sounds at freq_hz; 0 means silent.
  virtual void set_tone(Micros at, uint32_t freq_hz) = 0;
  // The program ended at machine time at: the speaker falls silent for good.
  virtual void finish(Micros at) { set_tone(at, 0); }
};

}  // namespace machine
