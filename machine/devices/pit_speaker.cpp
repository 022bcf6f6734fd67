#include "machine/devices/pit_speaker.h"

namespace machine::devices {

PitSpeaker::PitSpeaker(Clock& clock, host::SpeakerSink* sink) : clock_(clock), sink_(sink) {}

uint8_t PitSpeaker::in8(uint16_t port) { return port == 0x61 ? port61_ : 0; }
void PitSpeaker::out8(uint16_t port, uint8_t value) {
  if (port == 0x61) port61_ = value;
}
uint32_t PitSpeaker::sounding_hz() const { return 0; }

}  // namespace machine::devices
