/*
 * Throws std::out_of_range for addresses and ranges beyond the address space.
 */
#include "machine/memory.h"

#include <stdexcept>

namespace machine {

void Memory::throw_out_of_range() {
  throw std::out_of_range("memory address outside the address space");
}

void Memory::check_range(uint32_t linear, std::size_t n) const {
  // Subtracting avoids the wrap of linear + n; an empty range at kSize passes.
  if (linear > kSize || n > kSize - linear) {
    throw std::out_of_range("memory range outside the address space");
  }
}

}  // namespace machine
