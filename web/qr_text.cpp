/*
 * Encodes a text as a QR symbol and turns each two rows of modules into one line of block
 * characters. A version 21 modules wide gives 25 columns and 13 lines with its margin.
 */
#include "web/qr_text.h"

#include <qrencode.h>

#include <memory>

namespace web {

std::optional<std::string> qr_text(const std::string& data) {
  // Version 0 lets the library pick the smallest symbol that fits; it returns null when the text
  // cannot be encoded.
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return std::nullopt;
  const int size = code->width;
  constexpr int kQuiet = 2;
  const auto dark = [&](int x, int y) {
    // Anything outside the symbol counts as light, which draws the quiet zone and fills the lower
    // half of the last line.
    if (x < 0 || y < 0 || x >= size || y >= size) return false;
    return (code->data[y * size + x] & 1) != 0;
  };
  std::string out;
  for (int y = -kQuiet; y < size + kQuiet; y += 2) {
    for (int x = -kQuiet; x < size + kQuiet; ++x) {
      const bool top = dark(x, y);
      const bool bottom = dark(x, y + 1);
      // Light modules are drawn, so the code reads on a dark terminal too.
      if (!top && !bottom) {
        out += "\u2588";
      } else if (!top) {
        out += "\u2580";
      } else if (!bottom) {
        out += "\u2584";
      } else {
        out += ' ';
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace web
