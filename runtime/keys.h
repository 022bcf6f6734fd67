#pragma once
// The bytes ReadKey gives for the keys the programs act on: a character, or 0 and then the
// scan code of an extended key. They are the keyboard's own key words, split.

#include <cstdint>

#include "machine/scan_codes.h"

namespace runtime {

inline constexpr uint8_t CharOf(uint16_t key_word) {
  return static_cast<uint8_t>(key_word & 0xFF);
}

inline constexpr uint8_t kKeyExtended = 0x00;  // an extended key's scan code comes next
inline constexpr uint8_t kKeyBackspace = CharOf(machine::key::kBackspace);
inline constexpr uint8_t kKeyTab = CharOf(machine::key::kTab);
inline constexpr uint8_t kKeyEnter = CharOf(machine::key::kEnter);
inline constexpr uint8_t kKeyEsc = CharOf(machine::key::kEsc);
inline constexpr uint8_t kKeyCtrlW = 'W' - '@';
inline constexpr uint8_t kKeyCtrlY = 'Y' - '@';

// Extended keys: the second byte, the same as a letter's (Up as "H", Down as "P", F1 as ";").
inline constexpr uint8_t kKeyUp = machine::key::kScanUp;
inline constexpr uint8_t kKeyDown = machine::key::kScanDown;
inline constexpr uint8_t kKeyLeft = machine::key::kScanLeft;
inline constexpr uint8_t kKeyRight = machine::key::kScanRight;
inline constexpr uint8_t kKeyF1 = machine::key::kScanF1;

}  // namespace runtime
