#pragma once
// A real-mode far pointer and the linear address it stands for.

#include <compare>
#include <cstdint>

namespace machine {

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;

  [[nodiscard]] constexpr uint32_t linear() const {
    return (static_cast<uint32_t>(seg) << 4) + off;
  }
  [[nodiscard]] constexpr FarPtr plus(uint16_t bytes) const {
    return FarPtr{seg, static_cast<uint16_t>(off + bytes)};
  }
  [[nodiscard]] constexpr bool is_null() const { return seg == 0 && off == 0; }
  constexpr auto operator<=>(const FarPtr&) const = default;
};

}  // namespace machine
