#pragma once
// The register set passed to and returned from interrupt services.

#include <cstdint>

namespace machine {

// A 16-bit general register with its two byte halves.
class Reg16 {
 public:
  constexpr Reg16() = default;
  constexpr Reg16(uint16_t value) : x(value) {}      // NOLINT(google-explicit-constructor)
  constexpr operator uint16_t() const { return x; }  // NOLINT(google-explicit-constructor)
  constexpr Reg16& operator=(uint16_t value) {
    x = value;
    return *this;
  }

  [[nodiscard]] constexpr uint8_t h() const { return static_cast<uint8_t>(x >> 8); }
  [[nodiscard]] constexpr uint8_t l() const { return static_cast<uint8_t>(x & 0xFF); }
  constexpr void set_h(uint8_t v) { x = static_cast<uint16_t>((x & 0x00FF) | (v << 8)); }
  constexpr void set_l(uint8_t v) { x = static_cast<uint16_t>((x & 0xFF00) | v); }

  uint16_t x = 0;
};

// FLAGS register bits the services use.
//   bit 0  CF  carry: set by DOS on error
//   bit 6  ZF  zero: int 16h/01h "no key"
//   bit 9  IF  interrupts enabled
namespace flag {
inline constexpr uint16_t kCarry = 1U << 0;
inline constexpr uint16_t kZero = 1U << 6;
inline constexpr uint16_t kInterrupt = 1U << 9;
}  // namespace flag

struct Regs {
  Reg16 ax, bx, cx, dx;
  uint16_t si = 0, di = 0, bp = 0;
  uint16_t ds = 0, es = 0;
  uint16_t flags = 0;

  [[nodiscard]] constexpr bool carry() const { return (flags & flag::kCarry) != 0; }
  constexpr void set_carry(bool on) { set_flag(flag::kCarry, on); }
  [[nodiscard]] constexpr bool zero() const { return (flags & flag::kZero) != 0; }
  constexpr void set_zero(bool on) { set_flag(flag::kZero, on); }

  constexpr void set_flag(uint16_t bit, bool on) {
    flags = static_cast<uint16_t>(on ? (flags | bit) : (flags & ~bit));
  }
};

}  // namespace machine
