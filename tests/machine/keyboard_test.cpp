// The BIOS keyboard: the ring in the BIOS data area, int 16h, and Ctrl-Break.

#include "machine/bios/keyboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/bios_data_area.h"
#include "machine/host/scripted_console.h"
#include "machine/host/signal_watcher.h"
#include "machine/scan_codes.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using rig::TestMachine;
constexpr Micros kSecond{1'000'000};

Regs int16(Machine& m, uint16_t ax, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.cx = cx;
  m.intr(0x16, r);
  return r;
}

uint16_t head(const Machine& m) {
  return m.mem().read16(bda::at(bda::kKbdHead));
}
uint16_t tail(const Machine& m) {
  return m.mem().read16(bda::at(bda::kKbdTail));
}

TEST(KeyboardRing, HeadAndTailWordsWrapAndFifteenKeysFit) {
  TestMachine t;
  Machine& m = t.m();
  bios::Keyboard& kb = m.keyboard();
  EXPECT_EQ(head(m), 0x001E);
  EXPECT_EQ(tail(m), 0x001E);

  for (uint16_t k = 1; k <= 15; ++k) ASSERT_TRUE(kb.push(k)) << k;
  EXPECT_FALSE(kb.push(16));  // one slot always stays free
  EXPECT_EQ(tail(m), 0x003C);
  EXPECT_EQ(m.mem().read16(bda::at(0x001E)), 1);  // the first key in the first slot

  EXPECT_EQ(kb.pop(), 1);
  EXPECT_EQ(head(m), 0x0020);
  ASSERT_TRUE(kb.push(16));
  EXPECT_EQ(tail(m), 0x001E);  // wrapped to the start
  EXPECT_EQ(m.mem().read16(bda::at(0x003C)), 16);
  for (uint16_t k = 2; k <= 16; ++k) ASSERT_EQ(kb.pop(), k);
  EXPECT_EQ(kb.pop(), std::nullopt);
  EXPECT_EQ(head(m), tail(m));

  // A program may empty the ring by setting head to tail, as the BIOS reads them every time.
  kb.push(0x1E61);
  m.mem().write16(bda::at(bda::kKbdHead), tail(m));
  EXPECT_EQ(kb.peek(), std::nullopt);
}

TEST(KeyboardRing, KeysTheFullRingCannotTakeWaitInTheConsole) {
  TestMachine t;
  for (int i = 0; i < 17; ++i) {
    t.key_at(Micros{0}, key::for_char(static_cast<uint8_t>('a' + i)));
  }
  std::vector<uint16_t> first;
  std::vector<uint16_t> rest;
  t.run([&] {
    t.m().keyboard().pump();
    while (auto k = t.m().keyboard().pop()) first.push_back(*k);
    // Room again: the two that waited come next, in order.
    t.m().keyboard().pump();
    while (auto k = t.m().keyboard().pop()) rest.push_back(*k);
  });
  ASSERT_EQ(first.size(), 15U);
  EXPECT_EQ(first.front(), 0x1E61);
  EXPECT_EQ(first.back(), key::for_char('o'));
  EXPECT_EQ(rest, (std::vector<uint16_t>{key::for_char('p'), key::for_char('q')}));
  EXPECT_EQ(t.console().bells(), 0);
}

// Counts how often the machine looks at the keyboard.
class CountingConsole : public host::ScriptedConsole {
 public:
  std::optional<KeyEvent> read_key() override {
    ++reads;
    return ScriptedConsole::read_key();
  }
  int reads = 0;
};

TEST(KeyboardRead, WaitsForAKeyWithoutSpinning) {
  auto console = std::make_unique<CountingConsole>();
  CountingConsole& keys = *console;
  HostBackends host;
  host.console = std::move(console);
  Machine m(rig::default_test_config(), std::move(host));
  keys.set_clock(&m.clock());
  keys.add_key(10 * kSecond, key::kF1);
  uint16_t got = 0;
  Micros when{};
  m.run([&] {
    got = int16(m, 0x0000).ax;
    when = m.now();
  });
  EXPECT_EQ(got, key::kF1);
  EXPECT_GE(when, 10 * kSecond);
  EXPECT_LT(when, 11 * kSecond);
  // The wait wakes only when something may have changed (clock ticks, display frames): a few
  // hundred looks a second, where a spinning wait would look millions of times.
  EXPECT_LT(keys.reads, 10 * 500);
}

TEST(KeyboardRead, EndsTheRunWhenTheScriptHasNoMoreKeys) {
  TestMachine t;
  t.key_at(Micros{0}, 0x1E61);
  std::vector<uint16_t> got;
  const int code = t.run([&] {
    for (;;) got.push_back(int16(t.m(), 0x0000).ax);
  });
  EXPECT_EQ(got, std::vector<uint16_t>{0x1E61});
  EXPECT_TRUE(t.m().script_exhausted());
  EXPECT_EQ(code, 255);
}

TEST(KeyboardTest, ReportsWithoutTakingAndPollingWaits) {
  TestMachine t;
  t.key_at(2 * kSecond, 0x2C7A);
  int polls = 0;
  Regs test;
  t.run([&] {
    do {
      test = int16(t.m(), 0x0100);
      ++polls;
    } while (test.zero());
    EXPECT_EQ(test.ax, 0x2C7A);
    EXPECT_EQ(int16(t.m(), 0x0100).ax, 0x2C7A);  // still there
    EXPECT_EQ(int16(t.m(), 0x0000).ax, 0x2C7A);
    EXPECT_TRUE(int16(t.m(), 0x0100).zero());
  });
  EXPECT_GE(t.m().now(), 2 * kSecond);
  EXPECT_LT(polls, 2 * 5000);  // unchanged answers make the machine wait in between
}

TEST(KeyboardRead, ExtendedKeysAsTheStandardAndEnhancedFunctionsGiveThem) {
  struct Case {
    uint16_t in;
    std::optional<uint16_t> standard;  // 00h/01h; none when the function drops the key
    uint16_t enhanced;                 // 10h/11h
  };
  const std::vector<Case> cases{
      {key::kF1, key::kF1, key::kF1},
      {key::kPgUp, key::kPgUp, key::kPgUp},
      {0x48E0, 0x4800, 0x48E0},  // grey Up
      {0x53E0, 0x5300, 0x53E0},  // grey Del
      {0x00E0, 0x00E0, 0x00E0},  // character E0h typed with Alt and the keypad
      {key::function_key(11), std::nullopt, 0x8500},
      {key::function_key(12), std::nullopt, 0x8600},
      {0x8400, 0x8400, 0x8400},  // Ctrl-PgUp is on every keyboard
      {key::kEsc, key::kEsc, key::kEsc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    for (const bool enhanced : {false, true}) {
      TestMachine t;
      t.key_at(Micros{0}, c.in);
      t.key_at(Micros{0}, 0x1C0D);
      const uint8_t base = enhanced ? 0x10 : 0x00;
      t.run([&] {
        const Regs test = int16(t.m(), static_cast<uint16_t>((base + 1) << 8));
        const Regs read = int16(t.m(), static_cast<uint16_t>(base << 8));
        const std::optional<uint16_t> want =
            enhanced ? std::optional<uint16_t>(c.enhanced) : c.standard;
        EXPECT_FALSE(test.zero());
        EXPECT_EQ(test.ax, want.value_or(0x1C0D));
        EXPECT_EQ(read.ax, want.value_or(0x1C0D));
      });
    }
  }
}

TEST(KeyboardServices, ShiftFlagsAndStoredKeys) {
  TestMachine t;
  t.m().mem().write8(bda::at(bda::kKbdFlags), 0x80);  // insert on
  t.run([&] {
    EXPECT_EQ(int16(t.m(), 0x0200).ax.l(), 0x80);
    EXPECT_EQ(int16(t.m(), 0x0500, 0x3B00).ax.l(), 0);
    EXPECT_EQ(int16(t.m(), 0x1000).ax, 0x3B00);
  });
}

TEST(KeyboardBreak, CtrlBreakReachesInt1BEmptiesTheRingAndLeavesKeyZero) {
  TestMachine t;
  Machine& m = t.m();
  int breaks = 0;
  bool ring_empty_in_handler = false;
  t.type_at(Micros{0}, "ab");
  t.break_at(kSecond);
  t.type_at(2 * kSecond, "c");
  std::vector<uint16_t> got;
  t.run([&] {
    m.set_vector(0x1B, m.install_handler([&](Regs&) {
      ++breaks;
      ring_empty_in_handler = !m.keyboard().peek().has_value();
    }));
    m.delay_ms(1500);
    for (int i = 0; i < 2; ++i) got.push_back(int16(m, 0x0000).ax);
  });
  EXPECT_EQ(breaks, 1);
  EXPECT_TRUE(ring_empty_in_handler);
  EXPECT_EQ(got, (std::vector<uint16_t>{0x0000, key::for_char('c')}));
  EXPECT_EQ(m.mem().read8(bda::at(bda::kBreakFlag)) & 0x80, 0x80);
}

}  // namespace
}  // namespace machine
