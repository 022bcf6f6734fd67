/*
 * Supplies machine time and local civil time from either the host's clocks or a clock that moves
 * only when told, and converts a time of day into BIOS timer ticks and DOS time. Both clocks
 * measure now() from their own construction. The tick functions work in whole numbers, rounding
 * down to find the current tick and up to find when a later one starts, so a returned start
 * already counts as that tick.
 */
#include "machine/clock.h"

#include <ctime>

namespace machine {
namespace {

namespace ch = std::chrono;

class RealClock final : public Clock {
 public:
  RealClock() : start_(ch::steady_clock::now()) {}

  // Elapsed time comes from the steady clock, so a change to the host's date moves wall() but not
  // now().
  Micros now() const override {
    return ch::duration_cast<Micros>(ch::steady_clock::now() - start_);
  }

  CivilTime wall() const override {
    const auto at = ch::system_clock::now();
    const std::time_t secs = ch::system_clock::to_time_t(at);
    // The date and time of a second are worked out once: a waiting program asks many times.
    if (secs != cached_secs_) {
      std::tm local{};
#if defined(_WIN32)
      // The Windows call takes its arguments in the opposite order to localtime_r.
      localtime_s(&local, &secs);
#else
      localtime_r(&secs, &local);
#endif
      cached_.year = local.tm_year + 1900;
      cached_.month = local.tm_mon + 1;
      cached_.day = local.tm_mday;
      cached_.hour = local.tm_hour;
      cached_.minute = local.tm_min;
      cached_.second = local.tm_sec;
      cached_.weekday = local.tm_wday;
      cached_secs_ = secs;
    }
    CivilTime t = cached_;
    const auto whole = ch::system_clock::from_time_t(secs);
    t.micros = ch::duration_cast<Micros>(at - whole).count();
    // to_time_t may round up to the next second, which would leave a negative remainder here.
    if (t.micros < 0) t.micros = 0;
    return t;
  }

  [[nodiscard]] bool is_virtual() const override {
    return false;
  }
  void advance_to(Micros /*t*/) override {}

 private:
  ch::steady_clock::time_point start_;
  mutable std::time_t cached_secs_ = -1;
  mutable CivilTime cached_;
};

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(const CivilTime& start) : start_(start) {}

  Micros now() const override { return elapsed_; }
  // Derived from the start and the elapsed time on each call, so wall() and now() cannot drift
  // apart.
  CivilTime wall() const override { return shift_civil_time(start_, elapsed_.count()); }
  [[nodiscard]] bool is_virtual() const override { return true; }
  void advance_to(Micros t) override {
    // An earlier t is ignored, which keeps now() from going back.
    if (t > elapsed_) elapsed_ = t;
  }

 private:
  CivilTime start_;
  Micros elapsed_{0};
};

}  // namespace

std::unique_ptr<Clock> make_real_clock() {
  return std::make_unique<RealClock>();
}
std::unique_ptr<Clock> make_virtual_clock(const CivilTime& start) {
  return std::make_unique<VirtualClock>(start);
}

uint32_t ticks_of_day(int64_t micros_of_day) {
  const auto t = static_cast<uint64_t>(micros_of_day) * kPitHz / (65536ULL * 1'000'000ULL);
  // A day of 86400 s holds slightly more than kTicksPerDay ticks: its last microsecond works out
  // at 1573042, so the final moments stay on tick 1573039.
  return static_cast<uint32_t>(t < kTicksPerDay ? t : kTicksPerDay - 1);
}

int64_t next_tick_micros(int64_t micros_of_day) {
  const uint64_t next = ticks_of_day(micros_of_day) + 1ULL;
  // Smallest micros whose tick count reaches next: ceil(next * 65536e6 / kPitHz).
  const uint64_t num = next * 65536ULL * 1'000'000ULL;
  // From 0 the next tick is 1, at 54925.4 us, rounded up to 54926; 54925 would still count as tick
  // 0.
  return static_cast<int64_t>((num + kPitHz - 1) / kPitHz);
}

int64_t next_second_micros(int64_t micros_of_day) {
  const uint64_t second = second_of_ticks(ticks_of_day(micros_of_day)) + 1ULL;
  // The first tick whose second count reaches it: ceil(second * kPitHz / 65536).
  const uint64_t tick = (second * kPitHz + 65535) / 65536;
  // The day's last second leads to second 86400, whose tick 1573043 is never reached, so midnight
  // ends it.
  if (tick >= kTicksPerDay) return 86'400'000'000;
  return static_cast<int64_t>((tick * 65536ULL * 1'000'000ULL + kPitHz - 1) / kPitHz);
}

DosTime dos_time_from_ticks(uint32_t ticks) {
  // Tick 19 gives 104 hundredths, shown as 0:00:01.04.
  const uint64_t centis = static_cast<uint64_t>(ticks) * 65536ULL * 100ULL / kPitHz;
  DosTime t;
  t.hour = static_cast<uint8_t>(centis / 360000);
  t.minute = static_cast<uint8_t>(centis / 6000 % 60);
  t.second = static_cast<uint8_t>(centis / 100 % 60);
  t.hundredths = static_cast<uint8_t>(centis % 100);
  return t;
}

CivilTime shift_civil_time(const CivilTime& t, int64_t micros) {
  if (micros == 0) return t;
  constexpr int64_t kDay = 86'400'000'000;
  const ch::year_month_day ymd{ch::year{t.year}, ch::month{static_cast<unsigned>(t.month)},
                               ch::day{static_cast<unsigned>(t.day)}};
  int64_t total = t.micros_of_day() + micros;
  int64_t days = total / kDay;
  total %= kDay;
  // Division truncates toward zero, so a negative remainder borrows a day: one microsecond before
  // midnight becomes 86399999999 on the previous date.
  if (total < 0) {
    total += kDay;
    --days;
  }
  const ch::year_month_day moved{ch::sys_days{ymd} + ch::days{days}};
  CivilTime r;
  r.year = static_cast<int>(moved.year());
  r.month = static_cast<int>(static_cast<unsigned>(moved.month()));
  r.day = static_cast<int>(static_cast<unsigned>(moved.day()));
  r.hour = static_cast<int>(total / 3'600'000'000);
  r.minute = static_cast<int>(total / 60'000'000 % 60);
  r.second = static_cast<int>(total / 1'000'000 % 60);
  r.micros = total % 1'000'000;
  r.weekday = weekday_of(r.year, r.month, r.day);
  return r;
}

bool is_valid_date(int year, int month, int day) {
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  const ch::year_month_day ymd{ch::year{year}, ch::month{static_cast<unsigned>(month)},
                               ch::day{static_cast<unsigned>(day)}};
  // ok() rejects days the month lacks, such as 30 February, leap years included.
  return ymd.ok();
}

int weekday_of(int year, int month, int day) {
  const ch::year_month_day ymd{ch::year{year}, ch::month{static_cast<unsigned>(month)},
                               ch::day{static_cast<unsigned>(day)}};
  return static_cast<int>(ch::weekday{ch::sys_days{ymd}}.c_encoding());
}

}  // namespace machine
