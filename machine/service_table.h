#pragma once
// A table of service handlers chosen by one register byte, as int 10h, 16h, 21h and 14h pick
// their function by AH.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "machine/regs.h"

namespace machine {

using ServiceFn = std::function<void(Regs&)>;

// One function of a service and its named handler, which works on the owner's state: a
// service lists its functions in a table of these.
template <class Owner>
struct ServiceFunction {
  uint8_t function;
  void (*handler)(Owner& owner, Regs& regs);
};

class ServiceTable {
 public:
  void set(uint8_t function, ServiceFn fn) {
    uint16_t& slot = slots_.at(function);
    if (slot == 0) {
      fns_.push_back(std::move(fn));
      slot = static_cast<uint16_t>(fns_.size());
    } else {
      fns_.at(slot - 1U) = std::move(fn);
    }
  }
  // Each function of the table, its handler bound to owner, which outlives this table.
  template <class Owner, std::size_t N>
  void set_all(Owner& owner, const std::array<ServiceFunction<Owner>, N>& functions) {
    fns_.reserve(fns_.size() + N);
    for (const ServiceFunction<Owner>& f : functions) {
      set(f.function, [&owner, handler = f.handler](Regs& regs) { handler(owner, regs); });
    }
  }
  [[nodiscard]] bool has(uint8_t function) const {
    const uint16_t slot = slots_.at(function);
    return slot != 0 && static_cast<bool>(fns_.at(slot - 1U));
  }

  // Runs the handler for function; returns false when there is none.
  bool dispatch(uint8_t function, Regs& regs) const {
    const uint16_t slot = slots_.at(function);
    if (slot == 0) return false;
    const auto& fn = fns_.at(slot - 1U);
    if (!fn) return false;
    fn(regs);
    return true;
  }

 private:
  // By function: 0 for none, else the handler's place in fns_ plus one. Tables hold a few
  // dozen handlers: each function costs two bytes, not a whole handler.
  std::array<uint16_t, 256> slots_{};
  std::vector<ServiceFn> fns_;
};

}  // namespace machine
