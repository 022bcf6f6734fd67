#pragma once
// Code page 437, the PC's character set, as Unicode: how the sysop's terminal shows a text cell,
// and which byte a character typed on a UTF-8 terminal stands for.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/console_backend.h"

namespace machine::host::cp437 {

// The glyph the PC shows for each byte. The control bytes 01h-1Fh and 7Fh have glyphs of their
// own in text mode; 00h shows as a blank, FFh as a no-break space.
extern const std::array<char32_t, 256> kToUnicode;

[[nodiscard]] inline char32_t to_unicode(uint8_t byte) {
  return kToUnicode.at(byte);
}
// The byte whose glyph is cp, also for a few look-alikes (Greek beta for sharp s, micro for mu);
// none when the code page has no such glyph.
[[nodiscard]] std::optional<uint8_t> from_unicode(char32_t cp);

// Appends cp in UTF-8.
void append_utf8(std::string& out, char32_t cp);

// The text the screen shows, as UTF-8 lines each ending in '\n': blanks at the end of a row and
// empty rows at the bottom are dropped, so a screen that shows nothing gives "".
[[nodiscard]] std::string screen_text(const VideoView& view);

}  // namespace machine::host::cp437
