#pragma once
// The door's text as the caller's terminal is sent it. For a UTF-8 terminal each character
// of code page 437 goes in UTF-8; controls (bytes below 20h, and 7Fh) and the bytes of the
// AVATAR codes (attributes, rows and columns, lengths and counts) go as they are, so the codes
// still count characters. Only the door knows which of its bytes are characters, so the
// translation is made here, as the bytes for the caller are put together.

#include <cstdint>
#include <string>
#include <string_view>

#include "caller/terminal_settings.h"

namespace term {

// Appends the character b as the caller's terminal takes it.
void AppendCallerChar(std::string& out, uint8_t b, caller::CharsetKind charset);
// A pattern of the text form (characters with AVATAR codes inside) for an AVATAR caller.
[[nodiscard]] std::string CallerPattern(std::string_view pattern, caller::CharsetKind charset);

}  // namespace term
