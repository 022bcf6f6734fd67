/*
 * Starts and stops a speaker tone by direct port access, leaving the other bits of port 61h as
 * read.
 */
#include "sound/speaker_control.h"

#include "machine/pc.h"

namespace sound {
namespace {

constexpr uint16_t kCountPort = 0x42;
constexpr uint16_t kCommandPort = 0x43;
constexpr uint16_t kGatePort = 0x61;
constexpr uint8_t kGateBits = 0x03;
constexpr uint8_t kChannel2SquareWave = 0xB6;

}  // namespace

void SpeakerOn(machine::Pc& m, uint16_t freq_hz) {
  // 18 Hz would need divisor 66287, too large for 16 bits; 19 Hz gives 62799.
  if (freq_hz <= kHighestSilentHz) return;
  const uint8_t gate = m.in8(kGatePort);
  if ((gate & kGateBits) == 0) {
    m.out8(kGatePort, static_cast<uint8_t>(gate | kGateBits));
    m.out8(kCommandPort, kChannel2SquareWave);
  }
  // 440 Hz gives 2711, or 0A97h, sent as 97h then 0Ah.
  const uint32_t divisor = kTimerInputHz / freq_hz;
  m.out8(kCountPort, static_cast<uint8_t>(divisor & 0xFF));
  m.out8(kCountPort, static_cast<uint8_t>((divisor >> 8) & 0xFF));
}

void SpeakerOff(machine::Pc& m) {
  m.out8(kGatePort, static_cast<uint8_t>(m.in8(kGatePort) & ~kGateBits));
}

}  // namespace sound
