#pragma once
// How the caller's terminal is served: the emulation, which sides output reaches, the character
// set. Set from the drop files and the caller's line, read by the door's output and input.
// It sits with the caller's record, below comm and term, so that the drop files and the port
// set it without reaching up into the terminal code whose names (term::) it keeps.

#include <cstdint>

namespace term {

// The caller's terminal emulation. A drop file may give any number: its low byte is kept, and
// one that names none of these is served as plain ASCII with no colours.
enum class EmulationKind : uint8_t { EmuAscii = 0, EmuAnsi = 1, EmuAvatar = 2, EmuAnsiR = 3 };
// The characters the caller's terminal shows: code page 437 as the door holds them, or UTF-8.
enum class CharsetKind : uint8_t { CharsetCp437 = 0, CharsetUtf8 = 1 };

// The attribute the caller's terminal is taken to have after a clear: none that a real
// attribute equals, so the next character carries a full colour sequence.
inline constexpr uint8_t AttrUnknown = 0x80;

struct TerminalSettings {
  EmulationKind Emulation = EmulationKind::EmuAnsi;  // EmuAnsiR is served exactly as EmuAnsi
  bool LocalMode = true;     // the caller is at the local keyboard: the port is not used
  bool LocalDisplay = true;  // output to the caller is shown locally too
  bool CarrierWatch = true;
  CharsetKind CallerCharset =
      CharsetKind::CharsetCp437;  // from the caller's line at the port's opening
};

}  // namespace term
