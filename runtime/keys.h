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
inline constexpr uint8_t kKeyBackspace = CharOf(machine::bios::key::kBackspace);
inline constexpr uint8_t kKeyTab = CharOf(machine::bios::key::kTab);
inline constexpr uint8_t kKeyEnter = CharOf(machine::bios::key::kEnter);
inline constexpr uint8_t kKeyEsc = CharOf(machine::bios::key::kEsc);
inline constexpr uint8_t kKeyCtrlW = 'W' - '@';
inline constexpr uint8_t kKeyCtrlY = 'Y' - '@';

// Extended keys: the second byte, the same as a letter's (Up as "H", Down as "P", F1 as ";").
inline constexpr uint8_t kKeyUp = machine::bios::key::kScanUp;
inline constexpr uint8_t kKeyDown = machine::bios::key::kScanDown;
inline constexpr uint8_t kKeyLeft = machine::bios::key::kScanLeft;
inline constexpr uint8_t kKeyRight = machine::bios::key::kScanRight;
inline constexpr uint8_t kKeyF1 = machine::bios::key::kScanF1;

}  // namespace runtime
