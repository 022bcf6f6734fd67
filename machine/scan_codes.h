#pragma once
// PC keyboard key words as the BIOS buffer holds them: scan code in the high byte, character
// in the low byte (0 for extended keys).

#include <array>
#include <cstdint>

namespace machine::key {

inline constexpr uint16_t extended(uint8_t scan) {
  return static_cast<uint16_t>(scan << 8);
}

inline constexpr uint8_t kScanEsc = 0x01;
inline constexpr uint8_t kScanBackspace = 0x0E;
inline constexpr uint8_t kScanTab = 0x0F;
inline constexpr uint8_t kScanEnter = 0x1C;
inline constexpr uint8_t kScanSpace = 0x39;
inline constexpr uint8_t kScanF1 = 0x3B;  // F1..F10 are 3Bh..44h
inline constexpr uint8_t kScanF10 = 0x44;
inline constexpr uint8_t kScanHome = 0x47;
inline constexpr uint8_t kScanUp = 0x48;
inline constexpr uint8_t kScanPgUp = 0x49;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanRight = 0x4D;
inline constexpr uint8_t kScanEnd = 0x4F;
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanPgDn = 0x51;
inline constexpr uint8_t kScanIns = 0x52;
inline constexpr uint8_t kScanDel = 0x53;
inline constexpr uint8_t kScanF11 = 0x85;
inline constexpr uint8_t kScanF12 = 0x86;

inline constexpr uint16_t kEsc = 0x011B;
inline constexpr uint16_t kEnter = 0x1C0D;
inline constexpr uint16_t kBackspace = 0x0E08;
inline constexpr uint16_t kTab = 0x0F09;
inline constexpr uint16_t kF1 = extended(kScanF1);
inline constexpr uint16_t kF10 = extended(kScanF10);
inline constexpr uint16_t kUp = extended(kScanUp);
inline constexpr uint16_t kDown = extended(kScanDown);
inline constexpr uint16_t kLeft = extended(kScanLeft);
inline constexpr uint16_t kRight = extended(kScanRight);
inline constexpr uint16_t kHome = extended(kScanHome);
inline constexpr uint16_t kEnd = extended(kScanEnd);
inline constexpr uint16_t kPgUp = extended(kScanPgUp);
inline constexpr uint16_t kPgDn = extended(kScanPgDn);
inline constexpr uint16_t kIns = extended(kScanIns);
inline constexpr uint16_t kDel = extended(kScanDel);

inline constexpr uint16_t function_key(int n) {  // F1..F12
  return n <= 10 ? extended(static_cast<uint8_t>(kScanF1 + n - 1))
                 : extended(static_cast<uint8_t>(kScanF11 + n - 11));
}

// Which shift key is held with a function or cursor key. With Shift the cursor keys give
// their plain codes, as the BIOS does when Num Lock is off.
enum class Mod { None, Shift, Ctrl, Alt };

// F1..F12 with a shift key: F1-F10 plain 3Bh-44h, Shift 54h-5Dh, Ctrl 5Eh-67h, Alt 68h-71h;
// F11/F12 plain 85h/86h, Shift 87h/88h, Ctrl 89h/8Ah, Alt 8Bh/8Ch.
inline constexpr uint16_t function_key(int n, Mod mod) {
  if (n > 10) {
    const int base = mod == Mod::Shift  ? 0x87
                     : mod == Mod::Ctrl ? 0x89
                     : mod == Mod::Alt  ? 0x8B
                                        : 0x85;
    return extended(static_cast<uint8_t>(base + n - 11));
  }
  const int base = mod == Mod::Shift  ? 0x54
                   : mod == Mod::Ctrl ? 0x5E
                   : mod == Mod::Alt  ? 0x68
                                      : 0x3B;
  return extended(static_cast<uint8_t>(base + n - 1));
}

enum class Nav { Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del };

// The cursor and editing keys; Ctrl and Alt give the enhanced keyboard's codes.
inline constexpr uint16_t nav_key(Nav nav, Mod mod) {
  constexpr uint8_t kPlain[] = {kScanUp,  kScanDown, kScanLeft, kScanRight, kScanHome,
                                kScanEnd, kScanPgUp, kScanPgDn, kScanIns,   kScanDel};
  constexpr uint8_t kCtrl[] = {0x8D, 0x91, 0x73, 0x74, 0x77, 0x75, 0x84, 0x76, 0x92, 0x93};
  constexpr uint8_t kAlt[] = {0x98, 0xA0, 0x9B, 0x9D, 0x97, 0x9F, 0x99, 0xA1, 0xA2, 0xA3};
  const auto i = static_cast<std::size_t>(nav);
  const uint8_t scan = mod == Mod::Ctrl ? kCtrl[i] : mod == Mod::Alt ? kAlt[i] : kPlain[i];
  return extended(scan);
}

// The scan code of the key that types an ASCII character on a US keyboard (0 when none).
inline constexpr std::array<uint8_t, 128> kScanForAscii = [] {
  std::array<uint8_t, 128> t{};
  constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  constexpr const char* kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~",
                                      "|ZXCVBNM<>?"};
  constexpr uint8_t kFirst[] = {0x02, 0x10, 0x1E, 0x2B};
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; kRows[r][i] != '\0'; ++i) {
      t.at(static_cast<std::size_t>(kRows[r][i])) = static_cast<uint8_t>(kFirst[r] + i);
      t.at(static_cast<std::size_t>(kShifted[r][i])) = static_cast<uint8_t>(kFirst[r] + i);
    }
  }
  t.at(' ') = kScanSpace;
  t.at('\r') = kScanEnter;
  t.at('\n') = kScanEnter;
  t.at('\t') = kScanTab;
  t.at(0x08) = kScanBackspace;
  t.at(0x1B) = kScanEsc;
  // Ctrl-letter gives the letter's scan code with the control character.
  for (int c = 1; c <= 26; ++c) {
    if (c != 8 && c != 9 && c != 10 && c != 13) {
      t.at(static_cast<std::size_t>(c)) = t.at(static_cast<std::size_t>('a' + c - 1));
    }
  }
  return t;
}();

// The key word for a character byte; bytes above 7Fh come with scan code 0, as Alt+keypad
// entry gives them.
inline constexpr uint16_t for_char(uint8_t c) {
  const uint8_t scan = c < 0x80 ? kScanForAscii.at(c) : 0;
  return static_cast<uint16_t>((scan << 8) | c);
}

// Alt with the key that types c: the key's scan code and character 0 (the digit row and
// - = have scan codes of their own, 78h-83h); 0 when no key types c.
inline constexpr uint16_t alt_char(uint8_t c) {
  if (c >= '1' && c <= '9') return extended(static_cast<uint8_t>(0x78 + c - '1'));
  if (c == '0') return extended(0x81);
  if (c == '-' || c == '_') return extended(0x82);
  if (c == '=' || c == '+') return extended(0x83);
  if (c == '\r') return extended(kScanEnter);
  if (c == 0x08 || c == 0x7F) return extended(kScanBackspace);
  if (c == '\t') return extended(0xA5);
  if (c >= 0x20 && c < 0x7F) return extended(kScanForAscii.at(c));
  return 0;
}

}  // namespace machine::key
