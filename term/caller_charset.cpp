#include "term/caller_charset.h"

#include <algorithm>
#include <array>

#include "caller/terminal_settings.h"

namespace term {
namespace {

// Code page 437 from 80h up, as Unicode.
constexpr std::array<char16_t, 128> kHighHalf{
    u'Ç', u'ü', u'é', u'â', u'ä', u'à', u'å', u'ç',     u'ê', u'ë', u'è', u'ï', u'î', u'ì', u'Ä',
    u'Å', u'É', u'æ', u'Æ', u'ô', u'ö', u'ò', u'û',     u'ù', u'ÿ', u'Ö', u'Ü', u'¢', u'£', u'¥',
    u'₧', u'ƒ', u'á', u'í', u'ó', u'ú', u'ñ', u'Ñ',     u'ª', u'º', u'¿', u'⌐', u'¬', u'½', u'¼',
    u'¡', u'«', u'»', u'░', u'▒', u'▓', u'│', u'┤',     u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗',
    u'╝', u'╜', u'╛', u'┐', u'└', u'┴', u'┬', u'├',     u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩',
    u'╦', u'╠', u'═', u'╬', u'╧', u'╨', u'╤', u'╥',     u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘',
    u'┌', u'█', u'▄', u'▌', u'▐', u'▀', u'α', u'ß',     u'Γ', u'π', u'Σ', u'σ', u'µ', u'τ', u'Φ',
    u'Θ', u'Ω', u'δ', u'∞', u'φ', u'ε', u'∩', u'≡',     u'±', u'≥', u'≤', u'⌠', u'⌡', u'÷', u'≈',
    u'°', u'∙', u'·', u'√', u'ⁿ', u'²', u'■', u'\u00A0'};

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
  if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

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

void AppendPattern(std::string& out, std::string_view p, CharsetKind charset) {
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
        AppendPattern(out, p.substr(i, end - i), charset);
        i = end;
        CopyCode(out, p, i, 1);
      } else {
        CopyCode(out, p, i, command == kSetAttr ? 3 : command == kGoTo ? 4 : 2);
      }
    }
  }
}

}  // namespace

void AppendCallerChar(std::string& out, uint8_t b, CharsetKind charset) {
  if (charset != CharsetKind::CharsetUtf8 || b < 0x80) {
    out.push_back(static_cast<char>(b));
    return;
  }
  AppendUtf8(out, kHighHalf.at(b - 0x80U));
}

std::string CallerPattern(std::string_view pattern, CharsetKind charset) {
  if (charset != CharsetKind::CharsetUtf8) return std::string(pattern);
  std::string out;
  AppendPattern(out, pattern, charset);
  return out;
}

}  // namespace term
