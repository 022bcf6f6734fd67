// The speaker's port writes: gate bits, the square-wave command, the divisor.

#include "sound/speaker_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/devices/pit_speaker.h"
#include "runtime/dos_calls.h"
#include "sound/sound_script.h"
#include "testing/test_machine.h"
#include "tests/sound/script_folder.h"

namespace sound {
namespace {

using machine::rig::TestMachine;

// Checks the speaker code by the exact order of its port writes, taken from the machine's trace
// and reduced to port and value. One test calls the on and off functions directly for several
// starting states of port 61h; the other plays script lines and also looks at what the speaker
// backend was told. Tracing is switched on only after the setup, so the setup's own writes stay
// out of the comparison.
struct Write {
  uint16_t port;
  uint8_t value;
  friend bool operator==(const Write&, const Write&) = default;
};

// Used by the test library to print a mismatch; int{} keeps the byte from being printed as a
// character.
std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << std::hex << w.port << "h<-" << int{w.value};
}

std::vector<Write> WritesOf(const machine::Trace& trace) {
  std::vector<Write> writes;
  for (const auto& w : trace.port_writes) writes.push_back(Write{w.port, w.value});
  return writes;
}

TEST(SoundSpeaker, PortWritesOfSpeakerOnAndOff) {
  struct Case {
    uint8_t port61;  // as found
    uint16_t hz;
    // With both low bits of port 61h clear, the gate and command writes come first; with either
    // set, only the divisor goes out, low byte first. At 18 Hz it would be 66287, too big for 16
    // bits, so nothing is written.
    std::vector<Write> on;
  };
  // 1193181 div 440 = 2711 = 0A97h; div 19 = 62799 = F54Fh.
  const std::vector<Case> cases{
      {0x00, 440, {{0x61, 0x03}, {0x43, 0xB6}, {0x42, 0x97}, {0x42, 0x0A}}},
      {0x4C, 440, {{0x61, 0x4F}, {0x43, 0xB6}, {0x42, 0x97}, {0x42, 0x0A}}},
      {0x01, 440, {{0x42, 0x97}, {0x42, 0x0A}}},
      {0x02, 440, {{0x42, 0x97}, {0x42, 0x0A}}},
      {0x03, 19, {{0x42, 0x4F}, {0x42, 0xF5}}},
      {0x00, 19, {{0x61, 0x03}, {0x43, 0xB6}, {0x42, 0x4F}, {0x42, 0xF5}}},
      {0x00, 18, {}},
      {0x4C, 0, {}},
  };
  for (const Case& c : cases) {
    TestMachine t;
    std::vector<Write> on;
    std::vector<Write> off;
    t.run([&] {
      machine::Machine& m = t.m();
      m.out8(0x61, c.port61);
      m.trace().enabled = true;
      SpeakerOn(m, c.hz);
      on = WritesOf(m.trace());
      m.trace().clear();
      SpeakerOff(m);
      off = WritesOf(m.trace());
    });
    EXPECT_EQ(on, c.on) << int{c.port61} << " " << c.hz;
    // The value now in port 61h: 4Ch becomes 4Fh if the gate was opened, and off must bring back
    // 4Ch. The empty check has to precede front().
    const auto after_on =
        static_cast<uint8_t>(on.empty() || on.front().port != 0x61 ? c.port61 : on.front().value);
    EXPECT_EQ(off, (std::vector<Write>{{0x61, static_cast<uint8_t>(after_on & 0xFC)}}));
  }
}

TEST(SoundSpeaker, ToneStepEndsWithTheSpeakerOff) {
  rig::ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 1000 100\r\nTONE 18 10\r\n");
  TestMachine t(folder.Config());
  std::vector<Write> ports;
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    t.m().trace().enabled = true;
    PlayNextSoundLine(script);
    PlayNextSoundLine(script);
    ports = WritesOf(t.m().trace());
    EXPECT_EQ(t.m().pit_speaker().sounding_hz(), 0U);
  });
  // 1193181 div 1000 = 1193 = 04A9h; the 18 Hz line only switches off again.
  EXPECT_EQ(
      ports,
      (std::vector<Write>{
          {0x61, 0x03}, {0x43, 0xB6}, {0x42, 0xA9}, {0x42, 0x04}, {0x61, 0x00}, {0x61, 0x00}}));
  // Two off writes, yet one change to 0: the second finds the speaker already silent.
  const auto& changes = t.speaker().changes();
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0].freq_hz, 1000U);
  EXPECT_EQ(changes[1].freq_hz, 0U);
}

}  // namespace
}  // namespace sound
