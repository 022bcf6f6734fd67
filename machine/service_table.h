#pragma once
// A table of service handlers chosen by one register byte, as int 10h, 16h, 21h and 14h pick
// their function by AH.

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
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

// The tables are built at start: a second claim on a function is a fault of the machine's own,
// and the machine does not start.
class ServiceClaimedTwice : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ServiceTable {
 public:
  // Gives function its handler; throws ServiceClaimedTwice when it has one already.
  void claim(uint8_t function, ServiceFn fn) {
    uint16_t& slot = slots_.at(function);
    if (slot != 0 || !fn) {
      throw ServiceClaimedTwice(slot != 0 ? "function " + hex(function) + "h claimed twice"
                                          : "function " + hex(function) + "h has no handler");
    }
    fns_.push_back(std::move(fn));
    slot = static_cast<uint16_t>(fns_.size());
  }
  // Each function of the table, its handler bound to owner, which outlives this table. The
  // table's size is its rows' (std::to_array), and a row with no handler is refused.
  template <class Owner, std::size_t N>
  void claim_all(Owner& owner, const std::array<ServiceFunction<Owner>, N>& functions) {
    fns_.reserve(fns_.size() + N);
    for (const ServiceFunction<Owner>& f : functions) {
      if (f.handler == nullptr) {
        throw ServiceClaimedTwice("function " + hex(f.function) + "h has no handler");
      }
      claim(f.function, [&owner, handler = f.handler](Regs& regs) { handler(owner, regs); });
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
  static std::string hex(uint8_t function) {
    constexpr const char* kDigits = "0123456789ABCDEF";
    return {kDigits[function >> 4], kDigits[function & 0x0F]};
  }

  // By function: 0 for none, else the handler's place in fns_ plus one. Tables hold a few
  // dozen handlers: each function costs two bytes, not a whole handler.
  std::array<uint16_t, 256> slots_{};
  std::vector<ServiceFn> fns_;
};

}  // namespace machine
