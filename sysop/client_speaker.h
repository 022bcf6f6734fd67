#pragma once
// Where natterby-sysop sounds a page's tones: NATTERBY_SYSOP_SPEAKER, on the machine the sysop
// sits at. The door's own speaker setting is its own.

#include <memory>

#include "machine/console_backend.h"
#include "machine/settings.h"
#include "machine/speaker_sink.h"

namespace sysop {

// alsa, bell or none; by default the bell in a remote login (SSH_CONNECTION or SSH_TTY set),
// where a sound card would sound far from the sysop, else the sound card. Throws
// machine::SettingError for another value.
machine::SpeakerKind client_speaker_kind(const machine::EnvLookup& lookup);

// nullptr for none. The bell rings console, which must outlive the speaker.
std::unique_ptr<machine::SpeakerSink> make_client_speaker(machine::SpeakerKind kind,
                                                          machine::ConsoleBackend& console);

}  // namespace sysop
