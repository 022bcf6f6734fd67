#pragma once
// PC keyboard key words as the BIOS buffer holds them: scan code in the high byte, character
// in the low byte (0 for extended keys).

#include <array>
#include <cstdint>

namespace machine::bios::key {

inline constexpr uint16_t extended(uint8_t scan) { return static_cast<uint16_t>(scan << 8); }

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

// The scan code of the key that types an ASCII character on a US keyboard (0 when none).
inline constexpr std::array<uint8_t, 128> kScanForAscii = [] {
  std::array<uint8_t, 128> t{};
  constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  constexpr const char* kShifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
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

}  // namespace machine::bios::key
