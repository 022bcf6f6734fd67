#pragma once
// Something a machine wait can be woken by: a readable host descriptor (real clock) or a
// scripted event at a machine time (virtual clock).

#include <optional>

#include "machine/clock.h"

namespace machine {

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // The machine is about to wait on the host: what a source has gathered for its descriptor
  // goes now.
  virtual void before_wait() {}
  // The wait has ended; woken tells whether this source's descriptor was readable. A source
  // that was not woken has nothing new to read, and need not look.
  virtual void after_wait(bool /*woken*/) {}
  // A descriptor that becomes readable when there is something to take; -1 for none.
  [[nodiscard]] virtual int wake_fd() const { return -1; }
  // The machine time of the next scripted event, if any.
  [[nodiscard]] virtual std::optional<Micros> next_event() const { return std::nullopt; }
  // The machine's clock, for sources whose script runs on machine time.
  virtual void set_clock(const Clock* /*clock*/) {}
};

}  // namespace machine
