#pragma once
// The 8253 timer's channel 2 and the speaker gate in port 61h.
//
//   port 43h  command:  bits 7-6 channel (10 = channel 2; others are not modelled here)
//                       bits 5-4 access: 00 latch, 01 low byte, 10 high byte, 11 low then high
//                       bits 3-1 mode (3 = square wave), bit 0 BCD (ignored)
//             B6h = channel 2, low then high byte, mode 3
//   port 42h  channel 2 count as the access mode says; 0 stands for 65536
//   port 61h  bit 0 timer 2 gate, bit 1 speaker data; reads give back what was written
//
// The speaker sounds at 1193182 / count Hz while both port 61h bits are set, channel 2 is in
// a periodic mode (2 or 3) and a full count has been loaded since the last command byte.

#include <cstdint>

#include "machine/devices/io_device.h"
#include "machine/speaker_sink.h"

namespace machine::devices {

class PitSpeaker final : public IoDevice {
 public:
  static constexpr uint16_t kCountPort = 0x42;
  static constexpr uint16_t kCommandPort = 0x43;
  static constexpr uint16_t kGatePort = 0x61;

  PitSpeaker(Clock& clock, SpeakerSink* sink);

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  // The frequency the speaker sounds at now, 0 when silent.
  [[nodiscard]] uint32_t sounding_hz() const;
  // Channel 2's loaded count (0 = 65536), whether it is running or not.
  [[nodiscard]] uint16_t count() const { return count_; }

 private:
  enum class Access : uint8_t { Latch = 0, Low = 1, High = 2, LowHigh = 3 };

  void tell_sink();

  Clock& clock_;
  SpeakerSink* sink_;
  uint8_t port61_ = 0;
  Access access_ = Access::LowHigh;
  uint8_t mode_ = 3;
  uint16_t count_ = 0;
  bool loaded_ = false;
  bool high_next_ = false;  // low then high: the next byte is the high one
  uint8_t low_byte_ = 0;
  bool read_high_next_ = false;
  uint32_t told_hz_ = 0;
};

}  // namespace machine::devices
