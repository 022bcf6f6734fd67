/*
 * Turns the door's CP437 bytes into what the caller's terminal takes. AppendCallerChar handles one
 * character; CallerPattern walks a pattern through AppendPattern, which translates the characters
 * and copies the AVATAR bytes between them. For a charset other than UTF-8 everything passes
 * through as it is.
 */
#include "term/caller_charset.h"

#include <algorithm>
#include <array>

#include "caller/terminal_settings.h"
#include "machine/cp437_glyphs.h"

namespace term {
namespace {

using machine::cp437::kHighHalf;

constexpr uint8_t kAvatarLead = 0x16;
constexpr uint8_t kRepeatChar = 0x19;
constexpr uint8_t kGoTo = 0x08;
constexpr uint8_t kSetAttr = 0x01;
constexpr uint8_t kRepeatPattern = 0x19;

void AppendUtf8(std::string& out, char16_t unit) {
  const auto c = static_cast<uint32_t>(unit);
  const auto put = [&out](uint32_t b) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(b)));
  };
  // Two bytes up to U+07FF, otherwise three: U+2588 becomes E2 96 88. There is no one-byte form,
  // as AppendCallerChar sends bytes below 80h directly.
  if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

// Gives 0 past the end, so a lead byte that ends the pattern is read as an unknown command and
// copied alone.
uint8_t At(std::string_view s, std::size_t i) {
  return i < s.size() ? static_cast<uint8_t>(s[i]) : uint8_t{0};
}

// Copies the next n bytes of p from i as they are; a code cut off by the pattern's end stops
// there (i may already be past it).
void CopyCode(std::string& out, std::string_view p, std::size_t& i, std::size_t n) {
  i = std::min(i, p.size());
  const std::size_t end = std::min(p.size(), i + n);
  out.append(p.substr(i, end - i));
  i = end;
}

void AppendPattern(std::string& out, std::string_view p, caller::CharsetKind charset) {
  std::size_t i = 0;
  while (i < p.size()) {
    const uint8_t b = At(p, i);
    if (b == kRepeatChar) {
      out.push_back(static_cast<char>(b));
      if (i + 1 < p.size()) AppendCallerChar(out, At(p, i + 1), charset);
      i += 2;
      CopyCode(out, p, i, 1);  // the count
    } else if (b != kAvatarLead) {
      AppendCallerChar(out, b, charset);
      ++i;
    } else {
      const uint8_t command = At(p, i + 1);
      if (command == kRepeatPattern && i + 2 < p.size()) {
        const std::size_t length = At(p, i + 2);
        CopyCode(out, p, i, 3);
        const std::size_t end = std::min(p.size(), i + length);
        // The inner pattern may hold codes itself. Its length byte was copied unchanged because it
        // counts the door's bytes: 2 stays 2 even when one of them grows to three in UTF-8.
        AppendPattern(out, p.substr(i, end - i), charset);
        i = end;
        CopyCode(out, p, i, 1);
      } else {
        // Lengths with the lead: attribute 3, row and column 4, otherwise 2.
        CopyCode(out, p, i, command == kSetAttr ? 3 : command == kGoTo ? 4 : 2);
      }
    }
  }
}

}  // namespace

void AppendCallerChar(std::string& out, uint8_t b, caller::CharsetKind charset) {
  if (charset != caller::CharsetKind::Utf8 || b < 0x80) {
    out.push_back(static_cast<char>(b));
    return;
  }
  AppendUtf8(out, kHighHalf.at(b - 0x80U));
}

std::string CallerPattern(std::string_view pattern, caller::CharsetKind charset) {
  if (charset != caller::CharsetKind::Utf8) return std::string(pattern);
  std::string out;
  AppendPattern(out, pattern, charset);
  return out;
}

}  // namespace term
