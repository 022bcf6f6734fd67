#pragma once
// Code page 437's upper-case mapping of the bytes 80h..FFh, as DOS's country table gives it.

#include <array>
#include <cstdint>

namespace machine::dos {

// Entry i is the upper-case form of byte 80h + i.
inline constexpr std::array<uint8_t, 128> kCp437UpperCase = [] {
  std::array<uint8_t, 128> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t.at(i) = static_cast<uint8_t>(0x80 + i);
  // Lower-case letters with an upper-case form of their own in the code page; the others
  // become the plain capital letter, as DOS's table for the United States has them.
  constexpr std::array<std::array<uint8_t, 2>, 26> kPairs{{
      {0x81, 0x9A}, {0x82, 0x90}, {0x83, 0x41}, {0x84, 0x8E}, {0x85, 0x41}, {0x86, 0x8F},
      {0x87, 0x80}, {0x88, 0x45}, {0x89, 0x45}, {0x8A, 0x45}, {0x8B, 0x49}, {0x8C, 0x49},
      {0x8D, 0x49}, {0x91, 0x92}, {0x93, 0x4F}, {0x94, 0x99}, {0x95, 0x4F}, {0x96, 0x55},
      {0x97, 0x55}, {0x98, 0x59}, {0xA0, 0x41}, {0xA1, 0x49}, {0xA2, 0x4F}, {0xA3, 0x55},
      {0xA4, 0xA5}, {0x00, 0x00},
  }};
  for (const auto& [lower, upper] : kPairs) {
    if (lower != 0) t.at(lower - 0x80U) = upper;
  }
  return t;
}();

}  // namespace machine::dos
