/*
 * Keeps the caller's deadline as a calendar stamp and compares it with the DOS clock. Arithmetic
 * is done by turning stamps into seconds since 1970 and back, so carries into the next day, month
 * or year need no code of their own. now_ changes only in ReadClock; SecondsLeft works from the
 * last reading, while SetDeadline and CheckDeadline take a new one first.
 */
#include "caller/time_keeping.h"

#include <chrono>

#include "machine/pc.h"

namespace caller {
namespace {

namespace ch = std::chrono;
using machine::Regs;

constexpr const char* kExpiredText = "\x16\x01\x0c\n\n\rYour time has expired here!";

// Seconds since the epoch of a stamp whose fields may run past their ranges.
int64_t serial_seconds(const DateStamp& d) {
  // A stamp never set has month 0, which is no calendar date; it counts as second 0.
  if (d.month < 1 || d.month > 12) return 0;
  const ch::sys_days first{ch::year{d.year} / ch::month{d.month} / ch::day{1}};
  const int64_t days = first.time_since_epoch().count() + d.day - 1;
  return ((days * 24 + d.hour) * 60 + d.minute) * 60 + d.second;
}

DateStamp stamp_of(int64_t serial) {
  // Rounds down for times before 1970 too: -1 gives day -1 and 86399 seconds, 23:59:59. Plain
  // division would give day 0 and a negative rest.
  const int64_t days = serial >= 0 ? serial / 86400 : (serial - 86399) / 86400;
  int64_t rest = serial - days * 86400;
  const ch::year_month_day ymd{ch::sys_days{ch::days{days}}};
  DateStamp d;
  d.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  d.month = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  d.day = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  d.hour = static_cast<uint16_t>(rest / 3600);
  rest %= 3600;
  d.minute = static_cast<uint16_t>(rest / 60);
  d.second = static_cast<uint16_t>(rest % 60);
  return d;
}

}  // namespace

TimeKeeping::TimeKeeping(machine::Pc& m) : m_(m) {}

void TimeKeeping::RunExitHook() const {
  // Calling an empty std::function throws, so a run without a hook skips it.
  if (exit_hook_) exit_hook_();
}

void TimeKeeping::ReadClock() {
  Regs t;
  t.ax.set_h(0x2C);
  m_.intr(0x21, t);
  Regs d;
  d.ax.set_h(0x2A);
  m_.intr(0x21, d);
  now_.hour = t.cx.h();
  now_.minute = t.cx.l();
  now_.second = t.dx.h();
  now_.year = d.cx;
  now_.month = d.dx.h();
  now_.day = d.dx.l();
}

void TimeKeeping::SetDeadline(int32_t seconds) {
  ReadClock();
  // A negative time counts as none left. The carry goes on into month and year, so a
  // deadline past a month's end is a real date.
  const int64_t s = seconds < 0 ? 0 : seconds;
  // At 23:59:30 on 31 January, 60 seconds give 00:00:30 on 1 February.
  deadline_ = stamp_of(serial_seconds(now_) + s);
}

void TimeKeeping::AddMinutes(int32_t minutes) {
  // With 120 seconds left, 5 minutes make 300 + 120 = 420. A deadline already passed is negative
  // here and uses up part of the added time.
  SetDeadline(static_cast<int32_t>(static_cast<int64_t>(minutes) * 60 + SecondsLeft()));
}

int32_t TimeKeeping::SecondsLeft() const {
  return static_cast<int32_t>(serial_seconds(deadline_) - serial_seconds(now_));
}

void TimeKeeping::CheckDeadline() {
  ReadClock();
  // The second of the deadline itself still belongs to the caller.
  if (now_ > deadline_) TimeExpired();
}

void TimeKeeping::TimeExpired() {
  if (write_line_) write_line_(kExpiredText);
  RunExitHook();
  m_.halt(kExpiredExitCode);
}

}  // namespace caller
