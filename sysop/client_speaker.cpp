/*
 * Picks the kind of speaker for a page's tones from the environment and builds the sink for it,
 * handing the speaker factory a settings object in which just the kind and the target are set.
 */
#include "sysop/client_speaker.h"

#include <cctype>

#include "machine/host/speaker_factory.h"

namespace sysop {

machine::SpeakerKind client_speaker_kind(const machine::EnvLookup& lookup) {
  if (auto v = lookup("NATTERBY_SYSOP_SPEAKER")) {
    std::string word = *v;
    // tolower is undefined for a negative char, so each goes through unsigned char first.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "alsa") return machine::SpeakerKind::Alsa;
    if (word == "bell") return machine::SpeakerKind::Bell;
    if (word == "none") return machine::SpeakerKind::None;
    throw machine::SettingError("NATTERBY_SYSOP_SPEAKER='" + *v + "': expected alsa, bell or none");
  }
  // An SSH variable that is set but empty counts as absent, while an empty NATTERBY_SYSOP_SPEAKER
  // is an error.
  const auto set = [&](const char* name) {
    const auto v = lookup(name);
    return v && !v->empty();
  };
  return set("SSH_CONNECTION") || set("SSH_TTY") ? machine::SpeakerKind::Bell
                                                 : machine::SpeakerKind::Alsa;
}

std::unique_ptr<machine::SpeakerSink> make_client_speaker(machine::SpeakerKind kind,
                                                          machine::ConsoleBackend& console) {
  machine::HostSettings settings;
  settings.speaker = kind;
  settings.speaker_target = "default";
  return machine::host::make_speaker(settings, console);
}

}  // namespace sysop
