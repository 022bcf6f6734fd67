// Timer channel 2 and the port 61h speaker gate, driven as the page sound player drives them.

#include <gtest/gtest.h>

#include <vector>

#include "machine/devices/pit_speaker.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using rig::TestMachine;

// Speaker on at hz the way the programs do it: gate and data bits first when both were clear,
// with the square-wave command; then the divisor, low byte then high byte.
void speaker_on(Machine& m, uint32_t hz) {
  const uint8_t gate = m.in8(0x61);
  if ((gate & 0x03) == 0) {
    m.out8(0x61, static_cast<uint8_t>(gate | 0x03));
    m.out8(0x43, 0xB6);
  }
  const auto divisor = static_cast<uint16_t>(1193181 / hz);
  m.out8(0x42, static_cast<uint8_t>(divisor & 0xFF));
  m.out8(0x42, static_cast<uint8_t>(divisor >> 8));
}

void speaker_off(Machine& m) {
  m.out8(0x61, static_cast<uint8_t>(m.in8(0x61) & ~0x03));
}

TEST(Speaker, SoundsAtTheLoadedCountsFrequency) {
  struct Case {
    uint32_t asked_hz;
    uint32_t sounding_hz;
  };
  // 1193181 div f loaded, 1193182 / count heard (rounded). Counts that do not fit 16 bits wrap: the
  // program keeps such tones away, the timer plays whatever count it is given.
  const std::vector<Case> cases{{1000, 1000}, {440, 440}, {19, 19},
                                {5000, 5013}, {18, 1589}, {20000, 20223}};
  for (const auto& k : cases) {
    TestMachine t;
    t.run([&] {
      speaker_on(t.m(), k.asked_hz);
      EXPECT_EQ(t.m().pit_speaker().sounding_hz(), k.sounding_hz) << k.asked_hz;
    });
    ASSERT_FALSE(t.speaker().changes().empty()) << k.asked_hz;
    EXPECT_EQ(t.speaker().changes().front().freq_hz, k.sounding_hz) << k.asked_hz;
  }
}

TEST(Speaker, CountZeroStandsFor65536) {
  TestMachine t;
  t.run([&] {
    t.m().out8(0x61, 0x03);
    t.m().out8(0x43, 0xB6);
    t.m().out8(0x42, 0);
    t.m().out8(0x42, 0);
  });
  EXPECT_EQ(t.speaker().changes().at(0).freq_hz, 18U);
}

TEST(Speaker, ClearingEitherGateBitSilences) {
  for (const uint8_t cleared : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x03}}) {
    TestMachine t;
    t.run([&] {
      speaker_on(t.m(), 1000);
      t.m().out8(0x61, static_cast<uint8_t>(t.m().in8(0x61) & ~cleared));
      EXPECT_EQ(t.m().pit_speaker().sounding_hz(), 0U) << int{cleared};
    });
    ASSERT_EQ(t.speaker().changes().size(), 2U) << int{cleared};
    EXPECT_EQ(t.speaker().changes()[1].freq_hz, 0U);
  }
}

TEST(Speaker, ToneStartsOnlyWhenTheWholeCountIsIn) {
  TestMachine t;
  std::vector<uint32_t> heard;
  t.run([&] {
    Machine& m = t.m();
    m.out8(0x61, 0x03);
    m.out8(0x43, 0xB6);
    heard.push_back(m.pit_speaker().sounding_hz());  // command byte: counter waits for a count
    m.out8(0x42, 0xA9);                              // 1193 = 04A9h
    heard.push_back(m.pit_speaker().sounding_hz());
    m.out8(0x42, 0x04);
    heard.push_back(m.pit_speaker().sounding_hz());
    // Reloading while sounding: the old tone holds until the high byte is in.
    m.out8(0x42, 0x9F);  // 0A9Fh = 2719: 439 Hz
    heard.push_back(m.pit_speaker().sounding_hz());
    m.out8(0x42, 0x0A);
    heard.push_back(m.pit_speaker().sounding_hz());
  });
  EXPECT_EQ(heard, (std::vector<uint32_t>{0, 0, 1000, 1000, 439}));
}

TEST(Speaker, GateOpenedBeforeTheCommandSoundsTheOldCountUntilTheCommand) {
  // As on a PC: the count stays loaded while the speaker is off, so the next tone's 61h write
  // sounds it again for the moment until the B6h command stops the counter.
  TestMachine t;
  t.run([&] {
    speaker_on(t.m(), 1000);
    speaker_off(t.m());
    speaker_on(t.m(), 500);
  });
  std::vector<uint32_t> heard;
  for (const auto& c : t.speaker().changes()) heard.push_back(c.freq_hz);
  EXPECT_EQ(heard, (std::vector<uint32_t>{1000, 0, 1000, 0, 500, 0}));  // silenced at the end
  const auto& changes = t.speaker().changes();
  EXPECT_LE(changes[3].at - changes[2].at, Micros{5});
}

TEST(Speaker, Port61ReadsBackAndChangesAreTimed) {
  TestMachine t;
  Micros on_at{};
  Micros off_at{};
  t.run([&] {
    Machine& m = t.m();
    m.out8(0x61, 0x4C);
    EXPECT_EQ(m.in8(0x61), 0x4C);
    m.delay_ms(10);
    speaker_on(m, 440);
    on_at = m.now();
    m.delay_ms(250);
    speaker_off(m);
    off_at = m.now();
    EXPECT_EQ(m.in8(0x61), 0x4C);
  });
  const auto& changes = t.speaker().changes();
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0].freq_hz, 440U);
  EXPECT_LE(changes[0].at, on_at);
  EXPECT_GE(changes[0].at, on_at - Micros{10});
  EXPECT_EQ(changes[1].freq_hz, 0U);
  EXPECT_EQ(changes[1].at, off_at);
}

TEST(Speaker, CommandsForOtherChannelsLeaveChannelTwoAlone) {
  TestMachine t;
  t.run([&] {
    speaker_on(t.m(), 1000);
    t.m().out8(0x43, 0x36);  // channel 0, the BIOS timer
    t.m().out8(0x43, 0x80);  // channel 2 latch: the counter keeps running
    EXPECT_EQ(t.m().pit_speaker().sounding_hz(), 1000U);
  });
}

}  // namespace
}  // namespace machine
