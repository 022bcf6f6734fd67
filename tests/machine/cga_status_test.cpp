// The colour adapter's status port: retrace edges on the clock, and a retrace wait that waits
// on the host instead of spinning.

#include "machine/devices/cga_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/test_machine.h"

namespace machine {
namespace {

using devices::CgaStatus;
using rig::TestMachine;

TEST(CgaStatus, RetraceBitsFollowA70HzFrameWithA1200usRetrace) {
  struct Case {
    int64_t at_us;
    uint8_t status;
    int64_t next_edge_us;
  };
  // Frame n starts at floor(n * 1e6 / 70) us: 0, 14285, 28571, ...
  const std::vector<Case> cases{
      {0, 0x09, 1200},      {1199, 0x09, 1200},           {1200, 0x00, 14285},
      {14284, 0x00, 14285}, {14285, 0x09, 15485},         {28570, 0x00, 28571},
      {28571, 0x09, 29771}, {1'000'000, 0x09, 1'001'200},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CgaStatus::status_at(Micros{k.at_us}), k.status) << k.at_us;
    EXPECT_EQ(CgaStatus::next_edge_after(Micros{k.at_us}), Micros{k.next_edge_us}) << k.at_us;
  }
  int retraces = 0;
  for (Micros t{0}; t < Micros{1'000'000}; t = CgaStatus::next_edge_after(t)) {
    if (CgaStatus::status_at(t) != 0) ++retraces;
  }
  EXPECT_EQ(retraces, 70);
}

TEST(CgaStatus, WaitingForEachRetraceStartWaitsOnTheHost) {
  // The glint's pacing: while bit 3 is set, then until it is set, once per step.
  TestMachine t;
  constexpr int kSteps = 44;
  long reads = 0;
  std::vector<Micros> starts;
  t.run([&] {
    Machine& m = t.m();
    for (int step = 0; step < kSteps; ++step) {
      while (++reads, (m.in8(CgaStatus::kPort) & 0x08) != 0) {
      }
      while (++reads, (m.in8(CgaStatus::kPort) & 0x08) == 0) {
      }
      starts.push_back(m.now());
    }
  });
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kSteps));
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const Micros gap = starts[i] - starts[i - 1];
    EXPECT_GE(gap, Micros{14285}) << i;
    EXPECT_LE(gap, Micros{14286}) << i;
  }
  // Each retrace start is seen within a few calls of the edge.
  for (const Micros s : starts) {
    EXPECT_LT(s - (CgaStatus::next_edge_after(s) - CgaStatus::kRetrace), Micros{20});
  }
  EXPECT_LT(reads, kSteps * 60) << "the wait spun instead of waiting for the next edge";
}

TEST(CgaStatus, OffersItsEdgesToWaitsOnlyWhileWatched) {
  const auto clock = make_virtual_clock(rig::default_test_config().virtual_start.value());
  CgaStatus cga(*clock);
  EXPECT_FALSE(cga.next_change().has_value());
  (void)cga.in8(CgaStatus::kPort);
  EXPECT_EQ(cga.next_change(), Micros{1200});
  clock->advance_to(Micros{100'000});
  EXPECT_FALSE(cga.next_change().has_value()) << "nobody looked for 100 ms";
}

}  // namespace
}  // namespace machine
