#pragma once
// What a test may want to see of a run: port writes, interrupt calls and their registers.

#include <cstdint>
#include <vector>

#include "machine/clock.h"
#include "machine/regs.h"

namespace machine {

struct PortWrite {
  Micros at{0};
  uint16_t port = 0;
  uint8_t value = 0;
};

struct InterruptCall {
  Micros at{0};
  uint8_t vector = 0;
  Regs in;
  Regs out;
};

struct Trace {
  bool enabled = false;
  std::vector<PortWrite> port_writes;
  std::vector<InterruptCall> interrupt_calls;

  void clear() {
    port_writes.clear();
    interrupt_calls.clear();
  }
};

}  // namespace machine
