/*
 * Turns the speaker setting into a sink: none, the console's bell, a WAV file or the sound card.
 * The sound card's sink is a wrapper that picks the real one at the first non-zero frequency and
 * keeps that choice, bell or card, for its lifetime.
 */
#include "machine/host/speaker_factory.h"

#include "machine/host/alsa_speaker.h"
#include "machine/host/bell_speaker.h"
#include "machine/host/wav_speaker.h"

namespace machine::host {
namespace {

// Opens the sound card at the first tone: most runs of the door never sound, and opening
// the card reads ALSA's whole configuration.
class FirstToneSpeaker final : public SpeakerSink {
 public:
  FirstToneSpeaker(std::string device, ConsoleBackend& console)
      : device_(std::move(device)), console_(console) {}

  void set_tone(Micros at, uint32_t freq_hz) override {
    // Silence before the first tone is dropped, so switching off a speaker that never sounded
    // opens nothing; later zeros are forwarded to end a tone.
    if (!sink_ && freq_hz == 0) return;
    if (!sink_) {
      sink_ = make_alsa_speaker(device_);
      if (!sink_) sink_ = make_bell_speaker(console_);
    }
    sink_->set_tone(at, freq_hz);
  }
  void finish(Micros at) override {
    // Without a tone there is no sink, and so nothing to finish.
    if (sink_) sink_->finish(at);
  }

 private:
  std::string device_;
  ConsoleBackend& console_;
  std::unique_ptr<SpeakerSink> sink_;
};

}  // namespace

std::unique_ptr<SpeakerSink> make_bell_speaker(ConsoleBackend& console) {
  return std::make_unique<BellSpeaker>([&console] { console.bell(); });
}

std::unique_ptr<SpeakerSink> make_wav_speaker(const std::string& path) {
  return WavSpeaker::create(path);
}

std::unique_ptr<SpeakerSink> make_speaker(const HostSettings& settings, ConsoleBackend& console) {
  switch (settings.speaker) {
    case SpeakerKind::None:
      return nullptr;
    case SpeakerKind::Bell:
      return make_bell_speaker(console);
    case SpeakerKind::Wav:
      if (auto wav = make_wav_speaker(settings.speaker_target)) return wav;
      throw SettingError("NATTERBY_SPEAKER='wav:" + settings.speaker_target +
                         "': the file cannot be created");
    case SpeakerKind::Alsa:
      return std::make_unique<FirstToneSpeaker>(settings.speaker_target, console);
  }
  // Each case above returns or throws; this covers a value outside them.
  return nullptr;
}

}  // namespace machine::host
