#include "machine/memory.h"

#include <stdexcept>

namespace machine {

void Memory::check_range(uint32_t linear, std::size_t n) const {
  if (linear > bytes_.size() || n > bytes_.size() - linear) {
    throw std::out_of_range("memory range outside the address space");
  }
}

}  // namespace machine
