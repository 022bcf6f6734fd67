#pragma once
// The one source of time: machine time since start-up, and the local date and time.
//
// Real clocks follow the host; virtual clocks (tests) start at a chosen moment and move only
// when the machine spends time or waits.

#include <chrono>
#include <cstdint>
#include <memory>

namespace machine {

using Micros = std::chrono::microseconds;

struct CivilTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t micros = 0;  // within the second
  int weekday = 2;     // 0 = Sunday

  [[nodiscard]] int64_t micros_of_day() const {
    return ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1'000'000 + micros;
  }
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Machine time since start-up; never goes back.
  [[nodiscard]] virtual Micros now() const = 0;
  // Local date and time at this moment.
  [[nodiscard]] virtual CivilTime wall() const = 0;
  [[nodiscard]] virtual bool is_virtual() const = 0;
  // Virtual clocks: move time forward to t (no effect when t is not later). Real clocks ignore it.
  virtual void advance_to(Micros t) = 0;
};

std::unique_ptr<Clock> make_real_clock();
std::unique_ptr<Clock> make_virtual_clock(const CivilTime& start);

// The BIOS timer: 1193182 / 65536 ticks a second, 1573040 ticks a day.
inline constexpr int64_t kPitHz = 1193182;
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

[[nodiscard]] uint32_t ticks_of_day(int64_t micros_of_day);
// Start of the tick after the one that contains micros_of_day, in micros of the day.
[[nodiscard]] int64_t next_tick_micros(int64_t micros_of_day);

// Start of the tick at which DOS's time of day (seconds counted from the ticks) next enters a
// new second, in micros of the day; the end of the day for the day's last second.
[[nodiscard]] int64_t next_second_micros(int64_t micros_of_day);
// Whole seconds of the day that DOS's time of day shows at this tick count.
[[nodiscard]] inline uint32_t second_of_ticks(uint32_t ticks) {
  return static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 65536ULL / kPitHz);
}

// DOS's time of day from the tick count: hundredths move only when a tick passes.
struct DosTime {
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t hundredths = 0;
};
[[nodiscard]] DosTime dos_time_from_ticks(uint32_t ticks);

// The moment micros later (or earlier, when negative) than t.
[[nodiscard]] CivilTime shift_civil_time(const CivilTime& t, int64_t micros);

[[nodiscard]] bool is_valid_date(int year, int month, int day);
[[nodiscard]] int weekday_of(int year, int month, int day);

}  // namespace machine
