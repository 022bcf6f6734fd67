// Prints web/static/cp437.js, the browser console's code page 437 glyphs: the same table the
// sysop's terminal draws the door's screen with. A test keeps the committed file equal to it.

#include <cstdio>

#include "machine/host/cp437.h"

int main() {
  std::puts(
      "// Made by tools/cp437_js from the terminal console's code page 437 table: do not edit.");
  std::puts("// The Unicode code point of each byte's glyph on the PC's text screen.");
  std::puts("export const CP437 = Object.freeze([");
  const auto& table = machine::host::cp437::kToUnicode;
  for (std::size_t row = 0; row < table.size(); row += 8) {
    std::printf(" ");
    for (std::size_t i = row; i < row + 8; ++i) {
      std::printf(" 0x%04X,", static_cast<unsigned>(table.at(i)));
    }
    std::printf("\n");
  }
  std::puts("]);");
  return 0;
}
