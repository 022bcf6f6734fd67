// Finding the multitasker and giving time slices back to it.

#include "runtime/multitasker.h"

#include <gtest/gtest.h>

#include "testing/test_machine.h"

namespace runtime {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

TEST(Multitasker, DetectionUnderEachIdentityAndTheReleaseCall) {
  struct Case {
    machine::Multitasker identity;
    uint8_t kind;
    std::vector<uint8_t> detection_calls;  // interrupt numbers, in order
    std::vector<std::pair<uint8_t, uint16_t>> release;
  };
  // The order of the calls is part of what is checked, as detection stops at the first answer:
  // OS/2 is known after one DOS call and Windows after the multiplex call. DESQview needs the
  // third call, and only when that fails too is the result none. OS/2 and Windows share one
  // release call, DESQview has its own.
  const std::vector<Case> cases{
      {machine::Multitasker::None, kMultitaskerNone, {0x21, 0x2F, 0x21}, {}},
      {machine::Multitasker::Os2, kMultitaskerOs2, {0x21}, {{0x2F, 0x1680}}},
      {machine::Multitasker::Windows, kMultitaskerWindows, {0x21, 0x2F}, {{0x2F, 0x1680}}},
      {machine::Multitasker::DesqView, kMultitaskerDesqView, {0x21, 0x2F, 0x21}, {{0x15, 0x1000}}},
  };
  for (const auto& c : cases) {
    machine::MachineConfig config = default_test_config();
    config.multitasker = c.identity;
    TestMachine t(config);
    Multitasker mt(t.m());
    t.run([&] {
      // Tracing starts only here, so that start-up calls don't get into the list.
      t.m().trace().enabled = true;
      mt.DetectMultitasker();
      std::vector<uint8_t> calls;
      for (const auto& call : t.m().trace().interrupt_calls) calls.push_back(call.vector);
      EXPECT_EQ(calls, c.detection_calls);
      EXPECT_EQ(mt.MultitaskerKind(), c.kind);

      // Without clearing, the detection calls would be counted as part of the release.
      t.m().trace().clear();
      mt.GiveUpTimeSlice();
      std::vector<std::pair<uint8_t, uint16_t>> release;
      for (const auto& call : t.m().trace().interrupt_calls) {
        release.emplace_back(call.vector, static_cast<uint16_t>(call.in.ax));
      }
      EXPECT_EQ(release, c.release);

      // The detection's set-date call left the date alone.
      machine::Regs d;
      d.ax.set_h(0x2A);
      t.m().intr(0x21, d);
      // DOS function 2Ah gives the year in CX, the month in DH and the day in DL: 0x0203 is 3
      // February.
      EXPECT_EQ(d.cx, 1996);
      EXPECT_EQ(d.dx, 0x0203);
    });
  }
}

TEST(Multitasker, NoReleaseWhenSlicingIsOff) {
  TestMachine t;
  Multitasker mt(t.m());
  t.run([&] {
    mt.DetectMultitasker();
    mt.SliceEnabled = false;
    // Detection has already run, so any call in the trace would come from GiveUpTimeSlice.
    t.m().trace().enabled = true;
    mt.GiveUpTimeSlice();
    EXPECT_TRUE(t.m().trace().interrupt_calls.empty());
  });
}

}  // namespace
}  // namespace runtime
