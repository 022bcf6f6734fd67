#pragma once
// The door terminal settings: the caller's emulation and which sides output reaches.

#include <cstdint>

namespace term {

enum EmulationKind : uint8_t { EmuAscii = 0, EmuAnsi = 1, EmuAvatar = 2, EmuAnsiR = 3 };

struct TerminalSettings {
  uint8_t Emulation = EmuAnsi;
  bool LocalMode = true;     // the caller is at the local keyboard: the port is not used
  bool LocalDisplay = true;  // output to the caller is shown locally too
  bool CarrierWatch = true;
};

}  // namespace term
