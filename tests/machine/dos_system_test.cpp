// DOS beyond its files: version, country table, memory block, environment, return codes,
// and the multitasker the machine shows.

#include "machine/dos/dos_system.h"

#include <gtest/gtest.h>

#include "testing/test_machine.h"

namespace machine {
namespace {

using rig::default_test_config;
using rig::TestMachine;

MachineConfig with_multitasker(Multitasker kind) {
  MachineConfig c = default_test_config();
  c.multitasker = kind;
  return c;
}

TEST(DosSystem, CountryUpperCaseTableThroughFunction65h) {
  TestMachine t;
  t.run([&] {
    Machine& m = t.m();
    const FarPtr buf{0x3000, 0};
    Regs r;
    r.ax = 0x6501;
    r.bx = 0xFFFF;
    r.dx = 0xFFFF;
    r.cx = 41;
    r.es = buf.seg;
    r.di = buf.off;
    m.intr(0x21, r);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(m.mem().read16(buf.plus(5)), 437);

    r = Regs{};
    r.ax = 0x6502;
    r.bx = 437;
    r.dx = 1;
    r.cx = 5;
    r.es = buf.seg;
    r.di = buf.off;
    m.intr(0x21, r);
    ASSERT_FALSE(r.carry());
    EXPECT_EQ(m.mem().read8(buf), 0x02);
    const FarPtr table = m.mem().read_far(buf.plus(1));
    EXPECT_EQ(m.mem().read16(table), 128);
    const auto upper = [&](uint8_t c) {
      return m.mem().read8(table.plus(static_cast<uint16_t>(2 + c - 0x80)));
    };
    EXPECT_EQ(upper(0x84), 0x8E);  // a umlaut
    EXPECT_EQ(upper(0x81), 0x9A);  // u umlaut
    EXPECT_EQ(upper(0x85), 'A');   // a grave has no capital of its own
    EXPECT_EQ(upper(0xB0), 0xB0);  // graphics stay
  });
}

TEST(DosSystem, VersionAndMultitaskerIdentities) {
  struct Case {
    Multitasker kind;
    uint8_t major;
    bool windows_answers;
    bool desqview_answers;
  };
  for (const Case& c :
       {Case{Multitasker::None, 5, false, false}, Case{Multitasker::Os2, 20, false, false},
        Case{Multitasker::Windows, 5, true, false}, Case{Multitasker::DesqView, 5, false, true}}) {
    TestMachine t(with_multitasker(c.kind));
    t.run([&] {
      Machine& m = t.m();
      Regs r;
      r.ax = 0x3001;
      m.intr(0x21, r);
      EXPECT_EQ(r.ax.l(), c.major);

      r = Regs{};
      r.ax = 0x160A;
      m.intr(0x2F, r);
      EXPECT_EQ(r.ax == 0, c.windows_answers);

      r = Regs{};
      r.ax = 0x2B01;
      r.cx = 0x4445;
      r.dx = 0x5351;
      m.intr(0x21, r);
      EXPECT_EQ(r.ax.l() != 0xFF, c.desqview_answers);
      // The date is left as it was, under DESQview too.
      Regs d;
      d.ax.set_h(0x2A);
      m.intr(0x21, d);
      EXPECT_EQ(d.cx, 1996);
      EXPECT_EQ(d.dx, 0x0203);
    });
  }
}

TEST(DosSystem, ReleasingTheTimeSliceWaitsForAChange) {
  TestMachine t(with_multitasker(Multitasker::Windows));
  t.run([&] {
    Machine& m = t.m();
    const auto release = [&] {
      const Micros before = m.now();
      Regs r;
      r.ax = 0x1680;
      m.intr(0x2F, r);
      EXPECT_EQ(r.ax.l(), 0);
      return m.now() - before;
    };
    // A program that does not look at the clock is woken now and then.
    const Micros idle = release();
    EXPECT_GT(idle, Micros{100'000});
    EXPECT_LE(idle, Micros{201'000});
    const auto read_time = [&] {
      Regs time;
      time.ax.set_h(0x2C);
      m.intr(0x21, time);
    };
    // One look at the time of day (a deadline checked once a second) changes nothing.
    read_time();
    const Micros looked = release();
    EXPECT_GT(looked, Micros{100'000});
    // One that keeps reading it is woken when it next moves, at the clock tick.
    read_time();
    read_time();
    const Micros watched = release();
    EXPECT_GT(watched, Micros{1000});
    EXPECT_LE(watched, Micros{56'000});
  });
}

TEST(DosSystem, MemoryBlockResize) {
  TestMachine t;
  t.run([&] {
    Machine& m = t.m();
    Regs r;
    r.ax.set_h(0x4A);
    r.es = m.dos().psp_segment();
    r.bx = 0xFFFF;
    m.intr(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 8);
    const uint16_t most = r.bx;
    r = Regs{};
    r.ax.set_h(0x4A);
    r.es = m.dos().psp_segment();
    r.bx = static_cast<uint16_t>(most / 2);
    m.intr(0x21, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(m.dos().block_paragraphs(), most / 2);
  });
}

TEST(DosSystem, EnvironmentHasComspecAndTheProgramPath) {
  MachineConfig c = default_test_config();
  c.environment = {"RA=C:\\RA", "PATH=C:\\"};
  c.program_path = "C:\\DOORS\\NATTERBY.EXE";
  TestMachine t(c);
  EXPECT_EQ(t.m().dos().getenv("RA"), "C:\\RA");
  EXPECT_TRUE(t.m().dos().getenv("COMSPEC").has_value());
  EXPECT_FALSE(t.m().dos().getenv("R").has_value());
  // The PSP points at the environment block.
  const uint16_t env = t.m().mem().read16(FarPtr{t.m().dos().psp_segment(), 0x2C});
  EXPECT_EQ(t.m().mem().read8(FarPtr{env, 0}), 'R');
}

TEST(DosSystem, UnknownFunctionSetsCarry) {
  TestMachine t;
  t.run([&] {
    Regs r;
    r.ax = 0xEE00;
    t.m().intr(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, 1);
  });
}

}  // namespace
}  // namespace machine
