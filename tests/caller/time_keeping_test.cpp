// The caller's deadline: setting it from the DOS clock, moving it, and its expiry.

#include "caller/time_keeping.h"

#include <gtest/gtest.h>

#include "testing/test_machine.h"

namespace caller {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Checks the caller's deadline against a virtual clock that starts at a chosen date and time. A
// test builds a machine with that start, makes a TimeKeeping on it, and sets, moves or checks the
// deadline inside t.run, because a check that finds the time used up ends the program and its code
// comes back from run. The results are read as a full date stamp, as seconds left or as an exit
// code.
machine::MachineConfig at(int year, int month, int day, int hour, int minute, int second) {
  machine::MachineConfig c = default_test_config();
  c.virtual_start->year = year;
  c.virtual_start->month = month;
  c.virtual_start->day = day;
  c.virtual_start->hour = hour;
  c.virtual_start->minute = minute;
  c.virtual_start->second = second;
  c.virtual_start->micros = 100'000;  // well inside the second, away from tick edges
  return c;
}

// The casts are needed because braces do not allow an int variable to narrow to uint16_t.
DateStamp stamp(int year, int month, int day, int hour, int minute, int second) {
  return DateStamp{static_cast<uint16_t>(year),   static_cast<uint16_t>(month),
                   static_cast<uint16_t>(day),    static_cast<uint16_t>(hour),
                   static_cast<uint16_t>(minute), static_cast<uint16_t>(second)};
}

TEST(TimeKeeping, SetDeadlineCarries) {
  struct Case {
    machine::MachineConfig when;
    int32_t seconds;
    DateStamp deadline;
  };
  // In the first case 10:59:30 plus 90 seconds carries through both seconds and minutes to
  // 11:01:00. 1996 is a leap year, so 29 February is a valid start.
  const std::vector<Case> cases{
      {at(1996, 3, 14, 10, 59, 30), 90, stamp(1996, 3, 14, 11, 1, 0)},
      {at(1996, 3, 14, 10, 0, 0), 0, stamp(1996, 3, 14, 10, 0, 0)},
      {at(1996, 3, 14, 10, 0, 58), 1, stamp(1996, 3, 14, 10, 0, 59)},
      {at(1996, 3, 14, 23, 30, 0), 5400, stamp(1996, 3, 15, 1, 0, 0)},
      // Past a month's end and a year's end the deadline is a real date.
      {at(1996, 1, 31, 23, 30, 0), 3600, stamp(1996, 2, 1, 0, 30, 0)},
      {at(1996, 2, 29, 23, 0, 0), 7200, stamp(1996, 3, 1, 1, 0, 0)},
      {at(1996, 12, 31, 23, 59, 0), 120, stamp(1997, 1, 1, 0, 1, 0)},
      // A negative time counts as none left.
      {at(1996, 3, 14, 10, 0, 0), -600, stamp(1996, 3, 14, 10, 0, 0)},
  };
  for (const auto& c : cases) {
    // The start time is part of the configuration, so each case needs its own machine.
    TestMachine t(c.when);
    TimeKeeping tk(t.m());
    t.run([&] { tk.SetDeadline(c.seconds); });
    EXPECT_EQ(tk.Deadline(), c.deadline) << c.seconds;
  }
}

TEST(TimeKeeping, AddMinutesMovesTheDeadlineLater) {
  TestMachine t(at(1996, 3, 14, 10, 0, 0));
  TimeKeeping tk(t.m());
  t.run([&] {
    // 600 seconds give 10:10; five minutes more make 10:15, which is 900 seconds away, and the
    // last two calls reach 10:25.
    tk.SetDeadline(600);
    tk.AddMinutes(5);
    EXPECT_EQ(tk.SecondsLeft(), 900);
    tk.AddMinutes(5);
    tk.AddMinutes(5);
    EXPECT_EQ(tk.Deadline(), stamp(1996, 3, 14, 10, 25, 0));
  });
}

TEST(TimeKeeping, SecondsLeftAcrossAMonthEnd) {
  TestMachine t(at(1996, 1, 31, 23, 50, 0));
  TimeKeeping tk(t.m());
  t.run([&] {
    // The deadline is 00:10 on 1 February, so the difference has to count across the change of
    // month.
    tk.SetDeadline(1200);
    EXPECT_EQ(tk.SecondsLeft(), 1200);
  });
}

TEST(TimeKeeping, ExpiryOnlyWhenTheClockIsStrictlyLater) {
  TestMachine t(at(1996, 3, 14, 10, 0, 0));
  TimeKeeping tk(t.m());
  bool still_running = false;
  std::string told;
  tk.SetLineWriter([&](std::string_view text) { told = text; });
  int hook_runs = 0;
  tk.SetExitHook([&] { ++hook_runs; });
  const int code = t.run([&] {
    tk.SetDeadline(0);
    tk.CheckDeadline();  // the same second: time is left
    still_running = true;
    // The clock starts at 10:00:00.1, so one second later it reads 10:00:01, past the deadline of
    // 10:00:00. The next check ends the program.
    t.m().delay_ms(1000);
    tk.CheckDeadline();
  });
  EXPECT_TRUE(still_running);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(told, "\x16\x01\x0c\n\n\rYour time has expired here!");
  EXPECT_EQ(hook_runs, 1);
}

TEST(TimeKeeping, ZeroDeadlineExpiresAtTheFirstCheck) {
  TestMachine t;
  TimeKeeping tk(t.m());
  // SetDeadline is not called, so the check meets the deadline as constructed.
  EXPECT_EQ(t.run([&] { tk.CheckDeadline(); }), 4);
}

TEST(TimeKeeping, LaterDayIsNotPassedEarlierInTheDay) {
  TestMachine t(at(1996, 3, 14, 23, 0, 0));
  TimeKeeping tk(t.m());
  t.run([&] {
    tk.SetDeadline(2 * 3600);  // 15 March, 01:00
    // The deadline's hour, 1, is less than the clock's 23, so the day has to be compared before
    // the hour.
    tk.CheckDeadline();
    EXPECT_EQ(tk.Deadline().day, 15);
  });
}

}  // namespace
}  // namespace caller
