#pragma once
// A speaker that remembers every change of its tone, for tests.

#include <vector>

#include "machine/speaker_sink.h"

namespace machine::host {

class RecordingSpeaker : public SpeakerSink {
 public:
  struct Change {
    Micros at;
    uint32_t freq_hz;
  };

  void set_tone(Micros at, uint32_t freq_hz) override {
    if (!changes_.empty() && changes_.back().freq_hz == freq_hz) return;
    if (changes_.empty() && freq_hz == 0) return;
    changes_.push_back(Change{at, freq_hz});
  }
  [[nodiscard]] const std::vector<Change>& changes() const { return changes_; }

 private:
  std::vector<Change> changes_;
};

}  // namespace machine::host
