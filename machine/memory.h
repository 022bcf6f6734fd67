#pragma once
// The real-mode address space: 1 MiB plus the 64 KiB that FFFF:FFFF reaches.

#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/far_ptr.h"
#include "machine/host_memory.h"

namespace machine {

class Memory {
 public:
  static constexpr std::size_t kSize = 0x10FFF0;

  // Zeroed pages come from the system untouched, so an idle megabyte costs nothing; aligned to
  // the page, each 4 KiB area of the PC (the vector table, the screen) takes one page.
  Memory() : pages_(kSize), bytes_(pages_.data()) {}

  [[nodiscard]] uint8_t read8(uint32_t linear) const { return bytes_[checked(linear)]; }
  [[nodiscard]] uint16_t read16(uint32_t linear) const {
    // Both bytes inside, or out of range as the second byte's read would be.
    if (linear >= kSize - 1) throw_out_of_range();
    return static_cast<uint16_t>(bytes_[linear] | (bytes_[linear + 1] << 8));
  }
  void write8(uint32_t linear, uint8_t value) { bytes_[checked(linear)] = value; }
  void write16(uint32_t linear, uint16_t value) {
    write8(linear, static_cast<uint8_t>(value & 0xFF));
    write8(linear + 1, static_cast<uint8_t>(value >> 8));
  }

  [[nodiscard]] uint8_t read8(FarPtr p) const { return read8(p.linear()); }
  [[nodiscard]] uint16_t read16(FarPtr p) const { return read16(p.linear()); }
  void write8(FarPtr p, uint8_t value) { write8(p.linear(), value); }
  void write16(FarPtr p, uint16_t value) { write16(p.linear(), value); }

  [[nodiscard]] FarPtr read_far(FarPtr p) const { return FarPtr{read16(p.plus(2)), read16(p)}; }
  void write_far(FarPtr p, FarPtr value) {
    write16(p, value.off);
    write16(p.plus(2), value.seg);
  }

  // A view of n bytes from p; the range must lie inside the address space.
  [[nodiscard]] std::span<uint8_t> span(FarPtr p, std::size_t n) {
    check_range(p.linear(), n);
    return {bytes_ + p.linear(), n};
  }
  [[nodiscard]] std::span<const uint8_t> span(FarPtr p, std::size_t n) const {
    check_range(p.linear(), n);
    return {bytes_ + p.linear(), n};
  }

 private:
  static std::size_t checked(uint32_t linear) {
    if (linear >= kSize) throw_out_of_range();
    return linear;
  }
  [[noreturn]] static void throw_out_of_range();
  void check_range(uint32_t linear, std::size_t n) const;

  ZeroedPages pages_;
  uint8_t* bytes_;
};

}  // namespace machine
