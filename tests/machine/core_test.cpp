// The machine's core: the program boundary, the exit chain, vectors, the clock and the heap.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/bios_data_area.h"
#include "machine/clock.h"
#include "machine/heap.h"
#include "machine/scan_codes.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using rig::TestMachine;

// Each way of ending gets its own machine, so no exit step carries over. A plain return yields
// code 0, halt yields its argument and run_error its error number, while the exit steps run the
// same in all three.
TEST(ProgramBoundary, ExitChainRunsLastInstalledFirstOnEveryWayOut) {
  struct Way {
    const char* name;
    std::function<void(Machine&)> end;
    int code;
  };
  const std::vector<Way> ways{
      {"return", [](Machine&) {}, 0},
      {"halt", [](Machine& m) { m.halt(3); }, 3},
      {"run-time error", [](Machine& m) { m.run_error(2); }, 2},
  };
  for (const auto& way : ways) {
    TestMachine t;
    std::vector<std::string> order;
    const int code = t.run([&] {
      t.m().exit_chain().push([&] { order.emplace_back("first"); });
      t.m().exit_chain().push([&] { order.emplace_back("second"); });
      way.end(t.m());
    });
    EXPECT_EQ(code, way.code) << way.name;
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"})) << way.name;
  }
}

// A step that itself halts or fails is not run again, and the steps below it still run.
TEST(ProgramBoundary, AnEndingInsideAnExitStepEndsOnlyThatStep) {
  for (const bool run_error : {false, true}) {
    TestMachine t;
    std::vector<std::string> order;
    t.run([&] {
      t.m().exit_chain().push([&] { order.emplace_back("first"); });
      t.m().exit_chain().push([&] {
        order.emplace_back("failing");
        // run_error does not come back, so halt(9) is reached just in the pass where run_error is
        // false. Each pass thus ends the step by one kind of ending, and "failing" must still
        // appear once.
        if (run_error) t.m().run_error(203);
        t.m().halt(9);
      });
      t.m().halt(3);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"failing", "first"})) << run_error;
  }
}

TEST(ProgramBoundary, HaltUnwindsFromDeepInside) {
  TestMachine t;
  bool after = false;
  // The lambda calls itself through the std::function it is stored in, eleven frames deep from 10
  // down to 0. Were halt to return at depth 0, the calls would go on with -1 and never stop. A
  // frame that returned normally would set after.
  const std::function<void(int)> dive = [&](int depth) {
    if (depth == 0) t.m().halt(4);
    dive(depth - 1);
    after = true;
  };
  EXPECT_EQ(t.run([&] { dive(10); }), 4);
  EXPECT_FALSE(after);
}

TEST(ProgramBoundary, ExitStepThatKeepsItsPredecessorAsAModuleDoes) {
  TestMachine t;
  std::vector<int> order;
  t.run([&] {
    ExitChain& chain = t.m().exit_chain();
    chain.push([&] { order.push_back(1); });
    // The way a module does it by hand: keep the head, install its own, put the kept back.
    auto kept = chain.head();
    // kept is captured by value because the step runs after the body has returned, when that local
    // is gone. order and the machine's chain both outlive the body, so references will do for
    // them.
    chain.set_head([&chain, &order, kept] {
      // Putting the kept head back leaves step 1 to run after this one.
      chain.set_head(kept);
      order.push_back(2);
    });
  });
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(ProgramBoundary, RuntimeErrorLineAndCode) {
  TestMachine t;
  const int code = t.run([&] { t.m().run_error(203); });
  EXPECT_EQ(code, 203);
  EXPECT_NE(t.screen_text().find("Runtime error 203 at 0000:0000."), std::string::npos)
      << t.screen_text();
}

TEST(Vectors, SavedAndRestoredThroughDos) {
  TestMachine t;
  t.run([&] {
    Machine& m = t.m();
    Regs r;
    r.ax = 0x350C;  // get vector 0Ch
    m.intr(0x21, r);
    const FarPtr saved{r.es, r.bx};

    int calls = 0;
    // The handler gets a far address here; it is the DOS call below, AH=25h with the vector number
    // in AL and the address in DS:DX, that points vector 0Ch at it.
    const FarPtr mine = m.install_handler([&](Regs&) { ++calls; });
    r = Regs{};
    r.ax = 0x250C;
    r.ds = mine.seg;
    r.dx = mine.off;
    m.intr(0x21, r);
    EXPECT_EQ(m.vector(0x0C), mine);
    Regs call;
    m.intr(0x0C, call);
    EXPECT_EQ(calls, 1);

    r = Regs{};
    r.ax = 0x250C;
    r.ds = saved.seg;
    r.dx = saved.off;
    m.intr(0x21, r);
    EXPECT_EQ(m.vector(0x0C), saved);
    // The count staying at 1 shows that the interrupt no longer reaches the handler, beyond the
    // vector merely reading back as saved.
    m.intr(0x0C, call);
    EXPECT_EQ(calls, 1);
  });
}

TEST(Clock, DosHundredthsMoveOnlyWithTheTick) {
  // Successive ticks give hundredths in steps of 5 or 6, never between.
  int previous = -1;
  // A tick lasts about 54.9 ms, or 5.49 hundredths, so readings in whole hundredths step by 5 or
  // 6. The 400 ticks span about 22 seconds, and counting in total hundredths keeps the steps right
  // where the second rolls over.
  for (uint32_t tick = 0; tick < 400; ++tick) {
    const DosTime t = dos_time_from_ticks(tick);
    const int centis = ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
    if (previous >= 0) {
      EXPECT_TRUE(centis - previous == 5 || centis - previous == 6) << tick;
    }
    previous = centis;
  }
  const DosTime last = dos_time_from_ticks(kTicksPerDay - 1);
  EXPECT_EQ(last.hour, 23);
  EXPECT_EQ(last.minute, 59);
  EXPECT_EQ(last.second, 59);
}

TEST(Clock, TimeOfDayIsTickQuantisedAndWaitingCostsNoCalls) {
  TestMachine t;
  t.run([&] {
    Machine& m = t.m();
    Regs r;
    r.ax.set_h(0x2C);
    m.intr(0x21, r);
    const uint16_t first = r.dx;
    // Count the changes of the hundredths field over about one second of polling.
    int changes = 0;
    int calls = 0;
    // DOS returns the seconds in DH and the hundredths in DL.
    uint8_t last = r.dx.l();
    const Micros until = m.now() + Micros{1'000'000};
    while (m.now() < until) {
      Regs q;
      q.ax.set_h(0x2C);
      m.intr(0x21, q);
      ++calls;
      if (q.dx.l() != last) {
        ++changes;
        last = q.dx.l();
      }
    }
    EXPECT_NE(first, 0xFFFF);
    // At about 18.2 ticks a second, one second holds 18 or 19 changes; the bounds leave room for
    // where the polling starts and stops within a tick.
    EXPECT_GE(changes, 17);
    EXPECT_LE(changes, 19);
    // The machine makes a polling program wait for the next tick instead of spinning.
    EXPECT_LT(calls, 19 * 20);
  });
}

TEST(Clock, NextSecondIsTheTickThatMovesTheDosSecond) {
  // Microseconds since midnight: midnight itself, 10:00:00.4, ten microseconds before 10:00:01,
  // and half a second before the day ends.
  for (const int64_t of_day : {int64_t{0}, int64_t{36'000'000'000} + 400'000,
                               int64_t{36'000'999'990}, int64_t{86'399'500'000}}) {
    const int64_t next = next_second_micros(of_day);
    ASSERT_GT(next, of_day) << of_day;
    if (next == 86'400'000'000) continue;  // the day's last second ends with the day
    // The microsecond before next must still lie in the old second and next itself in the new one.
    // of_day must share the old second too, or a change in between was skipped.
    const uint32_t before = second_of_ticks(ticks_of_day(next - 1));
    EXPECT_EQ(second_of_ticks(ticks_of_day(next)), before + 1) << of_day;
    // second_of_ticks counts on through the day, while DosTime holds 0 to 59, hence the remainder:
    // 36,001 gives 1.
    EXPECT_EQ(dos_time_from_ticks(ticks_of_day(next)).second, (before + 1) % 60) << of_day;
    EXPECT_EQ(second_of_ticks(ticks_of_day(of_day)), before) << of_day;
  }
}

TEST(Clock, SecondWakeEndsIdleWaitsAtEachDosSecondWithTheTicksCurrent) {
  TestMachine t;
  // The key lies a minute ahead, well past the few seconds the loop needs, so no key cuts a wait
  // short.
  t.key_at(Micros{60'000'000}, key::kEnter);
  t.run([&] {
    Machine& m = t.m();
    m.wake_each_second(true);
    // The BIOS tick count is 32 bits wide, low word first. Reading it from memory avoids a clock
    // call, which could bring the count up to date by itself.
    const auto ticks = [&m] {
      return static_cast<uint32_t>(m.mem().read16(bda::at(bda::kTimerTicks))) |
             (static_cast<uint32_t>(m.mem().read16(bda::at(bda::kTimerTicks + 2))) << 16);
    };
    // The moment DOS's time of day next shows a new second.
    const auto next_second = [&m] {
      // Turns the time left until the next DOS second into a moment on the machine's own clock,
      // which the loop compares with now().
      const int64_t of_day = m.local_time().micros_of_day();
      return m.now() + Micros{next_second_micros(of_day) - of_day};
    };
    // Key tests only, as a waiting program makes them; the clock is never read.
    const auto key_test = [&m] {
      Regs r;
      r.ax.set_h(0x01);
      m.intr(0x16, r);
    };
    key_test();
    uint32_t second = second_of_ticks(ticks());
    Micros due = next_second();
    // seen goes up when the second changes, not on each pass, so the loop runs through four
    // changes however many key tests they take.
    for (int seen = 0; seen < 4;) {
      key_test();
      if (second_of_ticks(ticks()) == second) continue;
      EXPECT_GE(m.now(), due);
      // Two milliseconds is far less than a tick's 55, so a wake that came a tick late would fail.
      EXPECT_LT(m.now() - due, Micros{2000});
      second = second_of_ticks(ticks());
      due = next_second();
      ++seen;
    }
  });
}

TEST(Clock, SetDateRejectsBadDatesAndMovesTheDosDate) {
  TestMachine t;
  t.run([&] {
    Machine& m = t.m();
    // Year in CX, month in DH, day in DL; AL comes back 0 when the date is taken and FFh when it
    // is refused.
    const auto set_date = [&](uint16_t year, uint8_t month, uint8_t day) {
      Regs r;
      r.ax.set_h(0x2B);
      r.cx = year;
      r.dx.set_h(month);
      r.dx.set_l(day);
      m.intr(0x21, r);
      return r.ax.l();
    };
    const auto get_date = [&] {
      Regs r;
      r.ax.set_h(0x2A);
      m.intr(0x21, r);
      return std::array<int, 3>{r.cx, r.dx.h(), r.dx.l()};
    };
    EXPECT_EQ(set_date(1996, 2, 30), 0xFF);
    // Month 53h is 83, out of range. Neither refused call may move the date, so the next line
    // still finds the one the machine started with.
    EXPECT_EQ(set_date(0x4445, 0x53, 0x51), 0xFF);
    EXPECT_EQ(get_date(), (std::array<int, 3>{1996, 2, 3}));
    EXPECT_EQ(set_date(1997, 12, 31), 0);
    EXPECT_EQ(get_date(), (std::array<int, 3>{1997, 12, 31}));
  });
}

TEST(Heap, TakesGivesBackAndReportsWhatIsFree) {
  Heap heap(0x20000, 0x20000 + 4096);
  EXPECT_EQ(heap.mem_avail(), 4096U);
  auto a = heap.allocate(1000);
  auto b = heap.allocate(1000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(heap.mem_avail(), 4096U - 2000U);
  // The caller passes the size back with the address. Now 3096 bytes are free, but in pieces of
  // 1000 and 2096, so the request for 3000 fails although the total would cover it.
  heap.release(*a, 1000);
  EXPECT_EQ(heap.mem_avail(), 4096U - 1000U);
  EXPECT_EQ(heap.max_avail(), 4096U - 2000U);  // the freed block sits apart from the top
  EXPECT_FALSE(heap.allocate(3000).has_value());
  // With both blocks back, the free space is one piece again and the heap pointer returns to the
  // origin.
  heap.release(*b, 1000);
  EXPECT_EQ(heap.mem_avail(), 4096U);
  EXPECT_EQ(heap.max_avail(), 4096U);
  EXPECT_EQ(heap.ptr(), heap.org());
}

TEST(Heap, MarkAndReleaseAndTheMovableEnd) {
  Heap heap(0x20000, 0x30000);
  (void)heap.allocate(64);
  const uint32_t mark = heap.mark();
  for (int i = 0; i < 10; ++i) (void)heap.allocate(14);
  // One call gives back all ten blocks, and the block taken before the mark stays.
  heap.release_to(mark);
  EXPECT_EQ(heap.ptr(), mark);
  // With the end drawn down to the heap pointer there is no room even for 8 bytes. limit() keeps
  // the upper bound, so the end can be moved back out.
  heap.set_end(heap.ptr());
  EXPECT_FALSE(heap.allocate(8).has_value());
  heap.set_end(heap.limit());
  EXPECT_TRUE(heap.allocate(8).has_value());
}

}  // namespace
}  // namespace machine
