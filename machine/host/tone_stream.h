#pragma once
// Lays the speaker's changes, stamped with machine time, onto a live stream of samples.
//
// Changes are added as the program makes them. The first change of a burst lands a lead time
// after the samples rendered so far, and later changes keep their distances in machine time,
// so every tone keeps its length. The lead time covers what the sound card holds buffered,
// so a change normally arrives before its samples are due. A change that comes too late
// plays at once, and one due far beyond the lead time (a clock running faster than the card)
// is drawn in to it; both move the later changes with them. After a stretch of silence with nothing
// queued the stream is idle, and the next change starts a new burst.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "machine/clock.h"
#include "machine/host/square_wave.h"

namespace machine::host {

class ToneStream {
 public:
  ToneStream(uint32_t sample_rate_hz, uint32_t lead_samples, uint32_t idle_after_samples);

  void add(Micros at, uint32_t freq_hz);
  // The next out.size() samples of the stream.
  void render(std::span<int16_t> out);

  [[nodiscard]] bool has_pending() const { return !pending_.empty(); }
  // Silent, nothing queued, and silent for a while: the sound card may stop.
  [[nodiscard]] bool idle() const;
  // Forgets the burst's placing; the next change starts a new one.
  void rest();

  [[nodiscard]] int64_t rendered() const { return rendered_; }

 private:
  struct Change {
    Micros at;
    uint32_t freq_hz;
  };

  [[nodiscard]] int64_t samples_of(Micros at) const;

  SquareWave wave_;
  uint32_t lead_;
  uint32_t idle_after_;
  std::deque<Change> pending_;
  std::optional<int64_t> offset_;  // stream position minus machine time, in samples
  int64_t rendered_ = 0;
  int64_t silent_from_ = 0;  // stream position where the current silence began
};

}  // namespace machine::host
