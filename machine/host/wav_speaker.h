#pragma once
// The speaker into a WAV file: 16-bit mono samples of the square wave, laid out by the
// machine times of the tone changes, so a run on the virtual clock gives the same file as one
// on the real clock.
//
// The file starts at the first tone and runs to the program's end (finish), so the silence of a
// closing pause is in it. A silence longer than max_silence is written as max_silence: a door
// may sit silent for hours between two pages. Without finish the file ends at the last change.
// The header's sizes are written when the speaker is destroyed.

#include <memory>
#include <optional>
#include <string>

#include "machine/host/host_files.h"
#include "machine/host/square_wave.h"
#include "machine/speaker_sink.h"

namespace machine::host {

class WavSpeaker final : public SpeakerSink {
 public:
  static constexpr uint32_t kSampleRateHz = 22050;
  static constexpr Micros kMaxSilence{60'000'000};

  // nullptr when the file cannot be created.
  static std::unique_ptr<WavSpeaker> create(const std::string& path,
                                            Micros max_silence = kMaxSilence);
  ~WavSpeaker() override;
  WavSpeaker(const WavSpeaker&) = delete;
  WavSpeaker& operator=(const WavSpeaker&) = delete;

  void set_tone(Micros at, uint32_t freq_hz) override;
  void finish(Micros at) override;

  [[nodiscard]] uint64_t samples_written() const { return samples_; }

 private:
  WavSpeaker(UniqueFd file, Micros max_silence);
  void write_header();
  void render_until(Micros at);

  UniqueFd file_;
  SquareWave wave_{kSampleRateHz};
  int64_t max_silence_samples_;
  std::optional<Micros> origin_;  // machine time of the first sample
  int64_t skipped_ = 0;           // samples of long silences left out
  uint64_t samples_ = 0;
};

}  // namespace machine::host
