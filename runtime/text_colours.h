#pragma once
// The PC's sixteen text colours by name, and a text attribute made of two of them.

#include <cstdint>

namespace runtime {

inline constexpr uint8_t Black = 0;
inline constexpr uint8_t Blue = 1;
inline constexpr uint8_t Green = 2;
inline constexpr uint8_t Cyan = 3;
inline constexpr uint8_t Red = 4;
inline constexpr uint8_t Magenta = 5;
inline constexpr uint8_t Brown = 6;
inline constexpr uint8_t LightGray = 7;
inline constexpr uint8_t DarkGray = 8;
inline constexpr uint8_t LightBlue = 9;
inline constexpr uint8_t LightGreen = 10;
inline constexpr uint8_t LightCyan = 11;
inline constexpr uint8_t LightRed = 12;
inline constexpr uint8_t LightMagenta = 13;
inline constexpr uint8_t Yellow = 14;
inline constexpr uint8_t White = 15;

// Foreground in the low nibble, background (0..7; 8 and up blink) in the high one.
inline constexpr uint8_t TextAttr(uint8_t foreground, uint8_t background = Black) {
  return static_cast<uint8_t>((background << 4) | foreground);
}

}  // namespace runtime
