#include "machine/host/speaker_factory.h"

#include "machine/host/alsa_speaker.h"
#include "machine/host/bell_speaker.h"
#include "machine/host/wav_speaker.h"

namespace machine::host {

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
      if (auto card = make_alsa_speaker(settings.speaker_target)) return card;
      return make_bell_speaker(console);
  }
  return nullptr;
}

}  // namespace machine::host
