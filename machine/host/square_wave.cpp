/*
 * Generates square-wave samples from a 32-bit phase whose top bit picks the sign and whose
 * overflow starts the next period.
 */
#include "machine/host/square_wave.h"

namespace machine::host {

void SquareWave::set_hz(uint32_t freq_hz) {
  if (step_ == 0) phase_ = 0;  // a tone after silence starts on a period's first half
  hz_ = freq_hz;
  const bool carried = freq_hz != 0 && static_cast<uint64_t>(freq_hz) * 2 < rate_hz_;
  // At 48000 Hz, 12000 Hz gives 2^30: two samples high, two low.
  step_ = carried ? static_cast<uint32_t>((static_cast<uint64_t>(freq_hz) << 32) / rate_hz_) : 0;
}

void SquareWave::render(std::span<int16_t> out) {
  if (step_ == 0) {
    for (int16_t& s : out) s = 0;
    return;
  }
  for (int16_t& s : out) {
    s = (phase_ & 0x80000000U) == 0 ? kAmplitude : static_cast<int16_t>(-kAmplitude);
    phase_ += step_;
  }
}

}  // namespace machine::host
