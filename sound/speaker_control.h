#pragma once
// The PC speaker through timer channel 2 and the gate bits of port 61h.
//
//   port 61h  bit 0 timer 2 gate, bit 1 speaker data
//   port 43h  B6h: channel 2, low byte then high byte, mode 3 (square wave)
//   port 42h  channel 2's divisor, low byte then high byte

#include <cstdint>

namespace machine {
class Pc;
}

namespace sound {

// Timer channel 2's input clock, as the divisor is worked out from it.
inline constexpr uint32_t kTimerInputHz = 1193181;
// At this frequency and below the speaker is left alone.
inline constexpr uint16_t kHighestSilentHz = 18;

// Sounds the speaker at freq_hz. The gate bits and the square-wave command are set only when
// neither gate bit was set; otherwise only the divisor is reloaded.
void SpeakerOn(machine::Pc& m, uint16_t freq_hz);
// Clears both gate bits.
void SpeakerOff(machine::Pc& m);

}  // namespace sound
