// The service tables: a function is claimed once, by a named handler, and the machine's own
// tables claim none twice.

#include "machine/service_table.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/test_machine.h"

namespace machine {
namespace {

struct Counter {
  int calls = 0;
};

void count(Counter& c, Regs& r) {
  ++c.calls;
  r.ax = 0x1234;
}

TEST(ServiceTable, AFunctionIsClaimedOnce) {
  Counter counter;
  ServiceTable table;
  table.claim_all(counter, std::to_array<ServiceFunction<Counter>>({{0x00, count}, {0x10, count}}));
  Regs r;
  EXPECT_TRUE(table.dispatch(0x10, r));
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(r.ax, 0x1234);
  EXPECT_FALSE(table.dispatch(0x01, r));  // unclaimed
  EXPECT_TRUE(table.has(0x00));
  EXPECT_FALSE(table.has(0x01));

  // A second claim, alone or in a table, is refused; the first handler stays.
  EXPECT_THROW(table.claim(0x10, [](Regs&) {}), ServiceClaimedTwice);
  EXPECT_THROW(table.claim_all(counter, std::to_array<ServiceFunction<Counter>>(
                                            {{0x20, count}, {0x20, count}})),
               ServiceClaimedTwice);
  EXPECT_TRUE(table.dispatch(0x10, r));
  EXPECT_EQ(counter.calls, 2);
}

// A table whose stated size is larger than its rows has empty rows: they are refused, not
// taken as function 00h with no handler.
TEST(ServiceTable, ARowWithNoHandlerIsRefused) {
  Counter counter;
  ServiceTable table;
  const std::array<ServiceFunction<Counter>, 2> too_long{{{0x05, count}}};
  EXPECT_THROW(table.claim_all(counter, too_long), ServiceClaimedTwice);
  EXPECT_THROW(table.claim(0x06, ServiceFn{}), ServiceClaimedTwice);
}

// int 15h answers only DESQview's pause, under DESQview; the rest is not supported.
TEST(ServiceTable, SystemServicesUnderEachMultitasker) {
  struct Case {
    Multitasker kind;
    uint16_t ax;
    bool supported;
  };
  for (const Case& c :
       {Case{Multitasker::DesqView, 0x1000, true}, Case{Multitasker::DesqView, 0x1001, false},
        Case{Multitasker::DesqView, 0x8600, false}, Case{Multitasker::Windows, 0x1000, false},
        Case{Multitasker::None, 0x1000, false}}) {
    MachineConfig config = rig::default_test_config();
    config.multitasker = c.kind;
    rig::TestMachine t(config);
    t.run([&] {
      Regs r;
      r.ax = c.ax;
      t.m().intr(0x15, r);
      EXPECT_EQ(!r.carry(), c.supported) << std::hex << c.ax;
      if (!c.supported) {
        EXPECT_EQ(r.ax.h(), 0x86) << std::hex << c.ax;
      }
    });
  }
}

}  // namespace
}  // namespace machine
