#pragma once
// The speaker where no sound card can be had: the console's bell at each tone start.
//
// Opening the gate before the square-wave command sounds the old count for a moment, so a
// tone can start twice within microseconds; a start less than kQuietGap after the last ring
// does not ring again. Tones of a script last at least a clock tick, longer than the gap.

#include <functional>
#include <optional>

#include "machine/speaker_sink.h"

namespace machine::host {

class BellSpeaker final : public SpeakerSink {
 public:
  static constexpr Micros kQuietGap{50'000};

  explicit BellSpeaker(std::function<void()> ring) : ring_(std::move(ring)) {}

  void set_tone(Micros at, uint32_t freq_hz) override;

 private:
  std::function<void()> ring_;
  uint32_t hz_ = 0;
  std::optional<Micros> last_ring_;
};

}  // namespace machine::host
