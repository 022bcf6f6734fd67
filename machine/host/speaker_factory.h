#pragma once
// The speaker the NATTERBY_SPEAKER setting chooses.

#include <memory>
#include <string>

#include "machine/console_backend.h"
#include "machine/settings.h"
#include "machine/speaker_sink.h"

namespace machine::host {

// nullptr for none. The sound card falls back to the console's bell when it cannot be
// opened. A WAV file that cannot be created is a SettingError.
//
// The bell speaker rings console, which must outlive it: keep both in one HostBackends,
// where the speaker is destroyed first.
std::unique_ptr<SpeakerSink> make_speaker(const HostSettings& settings, ConsoleBackend& console);

std::unique_ptr<SpeakerSink> make_bell_speaker(ConsoleBackend& console);
// nullptr when the file cannot be created.
std::unique_ptr<SpeakerSink> make_wav_speaker(const std::string& path);

}  // namespace machine::host
