#pragma once
// The speaker's square wave as 16-bit samples, its phase carried from one block to the next.

#include <cstdint>
#include <span>

namespace machine::host {

class SquareWave {
 public:
  // A quarter of full scale: loud enough, and far from clipping.
  static constexpr int16_t kAmplitude = 8192;

  explicit SquareWave(uint32_t sample_rate_hz) : rate_hz_(sample_rate_hz) {}

  // 0 is silence; so is a tone at or above half the sample rate, which samples cannot carry.
  void set_hz(uint32_t freq_hz);
  [[nodiscard]] uint32_t hz() const { return hz_; }
  [[nodiscard]] bool silent() const { return step_ == 0; }
  [[nodiscard]] uint32_t sample_rate_hz() const { return rate_hz_; }

  void render(std::span<int16_t> out);

 private:
  uint32_t rate_hz_;
  uint32_t hz_ = 0;
  uint32_t phase_ = 0;  // a full period is 2^32
  uint32_t step_ = 0;
};

}  // namespace machine::host
