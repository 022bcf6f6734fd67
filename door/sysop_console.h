#pragma once
// The sysop's side of the local screen: the status bar on the bottom row, the help bar F1
// swaps in, and the handlers of the sysop's hot keys.

#include <cstdint>
#include <functional>

namespace runtime {
class ConsoleFacility;
class Screen;
}  // namespace runtime
namespace caller {
struct RunState;
class TimeKeeping;
}  // namespace caller

namespace door {

class SysopConsole {
 public:
  static constexpr uint8_t kBarAttr = 0x70;
  static constexpr uint8_t kHintAttr = 0x78;

  // The bars show the run's caller record; snoop and hang-up change its terminal settings.
  SysopConsole(runtime::ConsoleFacility& crt, runtime::Screen& screen, caller::RunState& run,
               caller::TimeKeeping& time);

  // How the line is hung up; the port layer supplies it.
  void SetHangUp(std::function<void()> hang_up) { hang_up_ = std::move(hang_up); }

  void DrawStatusBar();
  void ToggleHelpBar();
  [[noreturn]] void HangUpCaller();
  [[noreturn]] void TerminateDoor();
  void ToggleSnoop();
  void AddFiveMinutes();

  bool StatusBarShown = false;

 private:
  runtime::ConsoleFacility& crt_;
  runtime::Screen& screen_;
  caller::RunState& run_;
  caller::TimeKeeping& time_;
  std::function<void()> hang_up_;
};

}  // namespace door
