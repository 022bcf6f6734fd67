#pragma once
// A table of service handlers chosen by one register byte, as int 10h, 16h, 21h and 14h pick
// their function by AH.

#include <array>
#include <cstdint>
#include <functional>

#include "machine/regs.h"

namespace machine {

using ServiceFn = std::function<void(Regs&)>;

class ServiceTable {
 public:
  void set(uint8_t function, ServiceFn fn) { table_.at(function) = std::move(fn); }
  [[nodiscard]] bool has(uint8_t function) const { return static_cast<bool>(table_.at(function)); }

  // Runs the handler for function; returns false when there is none.
  bool dispatch(uint8_t function, Regs& regs) const {
    const auto& fn = table_.at(function);
    if (!fn) return false;
    fn(regs);
    return true;
  }

 private:
  std::array<ServiceFn, 256> table_{};
};

}  // namespace machine
