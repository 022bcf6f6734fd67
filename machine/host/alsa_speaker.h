#pragma once
// The speaker on the sound card through ALSA.
//
// A thread of the speaker's own feeds the card from a ToneStream; set_tone only queues the
// change, so the program never waits for the card. The thread touches nothing but the
// speaker's own state. Tones keep their lengths and sound a small, steady lead time (what the
// card buffers, plus a period) after the program switches them.

#include <memory>
#include <string>

#include "machine/speaker_sink.h"

namespace machine::host {

// nullptr when the device cannot be opened or will not play 16-bit mono.
std::unique_ptr<SpeakerSink> make_alsa_speaker(const std::string& device);

}  // namespace machine::host
