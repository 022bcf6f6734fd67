#pragma once
// One run of PAGEDECK: a title screen with a one-entry menu bar, a pull-down menu with an
// information box, an about box and Play, which picks a page sound script from the current
// directory and plays it round and round beside a 41-step progress bar.

#include <cstdint>
#include <functional>
#include <string>

#include "pagedeck/file_picker.h"
#include "pagedeck/toolkit.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/keys.h"

namespace machine {
class Pc;
}

namespace pagedeck {

using runtime::kKeyDown;
using runtime::kKeyEnter;
using runtime::kKeyEsc;
using runtime::kKeyLeft;
using runtime::kKeyRight;
using runtime::kKeyUp;
inline constexpr uint16_t kPlaybackSteps = 41;  // one block per second seen, one past the bar

class Player {
 public:
  explicit Player(machine::Pc& m);

  // The whole run at the machine's program boundary; the result is the exit code.
  int Run();

  void Main();
  void StartUp();
  void DrawTitleScreen();
  // Returns the key that closed the menu: Esc, Left or Right.
  uint8_t PullDownMenu();
  void RunMenuItem(uint8_t item);
  void InformationBox();
  void AboutBox();
  void Play();
  void PlaybackWindow(const std::string& path);

  // Modules of the run.
  machine::Pc& m;
  runtime::ConsoleFacility crt;
  runtime::DosCalls dos;
  Toolkit toolkit;
  FilePicker picker;

  // Application state.
  ScreenCopy menu_copy{};
  ScreenCopy action_copy{};
  uint8_t MenuPosition = 1;  // 1 to 4 on the menu bar
  uint8_t MenuKey = 0;       // the key that closed the pull-down menu
  uint8_t SelectedItem = 1;  // 1 to 3
  uint16_t Countdown = 0;
  uint8_t LastSeconds = 0;
  uint8_t LastKey = 0;
  // Looks at the playback window as a playback ends, before it closes (tests may watch).
  std::function<void()> playback_ending;

 private:
  [[nodiscard]] uint8_t SecondsField();
};

}  // namespace pagedeck
