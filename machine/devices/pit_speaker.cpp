#include "machine/devices/pit_speaker.h"

namespace machine::devices {
namespace {

constexpr uint8_t kGate = 0x01;
constexpr uint8_t kSpeakerData = 0x02;

}  // namespace

PitSpeaker::PitSpeaker(Clock& clock, SpeakerSink* sink) : clock_(clock), sink_(sink) {}

uint32_t PitSpeaker::sounding_hz() const {
  const bool on = (port61_ & (kGate | kSpeakerData)) == (kGate | kSpeakerData);
  const bool periodic = (mode_ & 0x03) == 2 || (mode_ & 0x03) == 3;
  if (!on || !loaded_ || !periodic) return 0;
  const int64_t divisor = count_ == 0 ? 65536 : count_;
  return static_cast<uint32_t>((kPitHz + divisor / 2) / divisor);
}

void PitSpeaker::tell_sink() {
  const uint32_t hz = sounding_hz();
  if (hz == told_hz_) return;
  told_hz_ = hz;
  if (sink_ != nullptr) sink_->set_tone(clock_.now(), hz);
}

uint8_t PitSpeaker::in8(uint16_t port) {
  if (port == kGatePort) return port61_;
  if (port != kCountPort) return 0xFF;  // channels 0 and 1 are not modelled
  // The count does not run down in this model: reads give the loaded count.
  if (access_ == Access::High) return static_cast<uint8_t>(count_ >> 8);
  if (access_ == Access::Low) return static_cast<uint8_t>(count_ & 0xFF);
  const bool high = read_high_next_;
  read_high_next_ = !read_high_next_;
  return high ? static_cast<uint8_t>(count_ >> 8) : static_cast<uint8_t>(count_ & 0xFF);
}

void PitSpeaker::out8(uint16_t port, uint8_t value) {
  switch (port) {
    case kGatePort:
      port61_ = value;
      break;
    case kCommandPort: {
      if ((value >> 6) != 2) return;  // not channel 2
      const auto access = static_cast<Access>((value >> 4) & 0x03);
      read_high_next_ = false;
      if (access == Access::Latch) return;  // a latch leaves the counter running
      access_ = access;
      mode_ = static_cast<uint8_t>((value >> 1) & 0x07);
      // A command byte stops the counter until a new count is written.
      loaded_ = false;
      high_next_ = false;
      break;
    }
    case kCountPort:
      switch (access_) {
        case Access::Low:
          count_ = value;
          loaded_ = true;
          break;
        case Access::High:
          count_ = static_cast<uint16_t>(value << 8);
          loaded_ = true;
          break;
        case Access::LowHigh:
        case Access::Latch:
          // The counter takes a new count only once both bytes are in.
          if (!high_next_) {
            low_byte_ = value;
            high_next_ = true;
          } else {
            count_ = static_cast<uint16_t>(low_byte_ | (value << 8));
            high_next_ = false;
            loaded_ = true;
          }
          break;
      }
      break;
    default:
      return;
  }
  tell_sink();
}

}  // namespace machine::devices
