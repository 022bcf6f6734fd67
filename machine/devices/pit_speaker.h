#pragma once
// The 8253 timer's channel 2 and the speaker gate in port 61h.
//
//   port 43h  mode/command: B6h = channel 2, low then high byte, mode 3 (square wave)
//   port 42h  channel 2 count, low byte then high byte
//   port 61h  bit 0 timer 2 gate, bit 1 speaker data; both set = the speaker follows channel 2

#include <cstdint>

#include "machine/devices/io_device.h"
#include "machine/host/speaker_sink.h"

namespace machine::devices {

class PitSpeaker final : public IoDevice {
 public:
  PitSpeaker(Clock& clock, host::SpeakerSink* sink);

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  // The frequency the speaker sounds at now, 0 when silent.
  [[nodiscard]] uint32_t sounding_hz() const;

 private:
  Clock& clock_;
  host::SpeakerSink* sink_;
  uint8_t port61_ = 0;
};

}  // namespace machine::devices
