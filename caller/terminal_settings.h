#pragma once
// How the caller's terminal is served: the emulation, which sides output reaches, the character
// set. Set from the drop files and the caller's line, read by the door's output and input.
// It sits with the caller's record, below comm and term, so that the drop files and the port
// set it without reaching up into the terminal code.

#include <cstdint>

namespace caller {

// The caller's terminal emulation. A drop file may give any number: its low byte is kept, and
// one that names none of these is served as plain ASCII with no colours.
enum class EmulationKind : uint8_t { Ascii = 0, Ansi = 1, Avatar = 2, AnsiR = 3 };
// The characters the caller's terminal shows: code page 437 as the door holds them, or UTF-8.
enum class CharsetKind : uint8_t { Cp437 = 0, Utf8 = 1 };

// The attribute the caller's terminal is taken to have after a clear: none that a real
// attribute equals, so the next character carries a full colour sequence.
inline constexpr uint8_t AttrUnknown = 0x80;

struct TerminalSettings {
  EmulationKind Emulation = EmulationKind::Ansi;  // AnsiR is served exactly as Ansi
  bool LocalMode = true;     // the caller is at the local keyboard: the port is not used
  bool LocalDisplay = true;  // output to the caller is shown locally too
  bool CarrierWatch = true;
  CharsetKind CallerCharset = CharsetKind::Cp437;  // from the caller's line at the port's opening
};

}  // namespace caller
