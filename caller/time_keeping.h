#pragma once
// The caller's time limit: the moment it runs out (the deadline), compared with the DOS clock
// while the door waits for keys.

#include <compare>
#include <cstdint>
#include <functional>
#include <string_view>

namespace machine {
class Pc;
}

namespace caller {

struct DateStamp {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;

  // Field by field, year first, as unsigned numbers.
  // clang-tidy takes the 0 the defaulted comparison is made of for a null pointer.
  // NOLINTNEXTLINE(modernize-use-nullptr)
  auto operator<=>(const DateStamp&) const = default;
};

class TimeKeeping {
 public:
  // What runs when the time is over: the message to the caller, then the exit hook, then the
  // end with code 4. The door supplies the writer of the message.
  using LineWriter = std::function<void(std::string_view)>;
  static constexpr int kExpiredExitCode = 4;

  explicit TimeKeeping(machine::Pc& m);

  void SetLineWriter(LineWriter writer) { write_line_ = std::move(writer); }
  void SetExitHook(std::function<void()> hook) { exit_hook_ = std::move(hook); }
  [[nodiscard]] const std::function<void()>& ExitHook() const { return exit_hook_; }
  void RunExitHook() const;

  void ReadClock();
  void SetDeadline(int32_t seconds);
  void AddMinutes(int32_t minutes);
  void CheckDeadline();
  [[noreturn]] void TimeExpired();
  // Seconds from Now to Deadline; negative once the deadline has passed.
  [[nodiscard]] int32_t SecondsLeft() const;

  [[nodiscard]] const DateStamp& Now() const { return now_; }
  [[nodiscard]] const DateStamp& Deadline() const { return deadline_; }

 private:
  machine::Pc& m_;
  DateStamp now_;
  DateStamp deadline_;
  LineWriter write_line_;
  std::function<void()> exit_hook_;
};

}  // namespace caller
