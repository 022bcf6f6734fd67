#pragma once
// The bytes that bring a caller's terminal from one PC text attribute to another.

#include <cstdint>
#include <string>

#include "caller/terminal_settings.h"

namespace term {

// PC colour i (0-7) as the ANSI colour digit.
inline constexpr char AnsiColourDigits[] = "04261537";

// Empty when the attributes are equal or the emulation has no colours. ANSI carries only the
// parameters that change, except that switching bright or blink off needs a reset first.
[[nodiscard]] std::string AttrSequenceFor(caller::EmulationKind emulation, uint8_t from,
                                          uint8_t to);

}  // namespace term
