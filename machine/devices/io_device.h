#pragma once
// A device on the I/O bus, reached by in8/out8.

#include <cstdint>
#include <optional>

#include "machine/clock.h"

namespace machine::devices {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  // Reading this port only asks a question (a status register): the machine counts repeated
  // unchanged answers as the program waiting.
  [[nodiscard]] virtual bool is_status_port(uint16_t /*port*/) const { return false; }
  // The next machine time at which one of this device's status answers can change by itself.
  [[nodiscard]] virtual std::optional<Micros> next_change() const { return std::nullopt; }
  // Called at every entry into the machine, to move data between the device and the host.
  virtual void pump(Micros /*now*/) {}
};

}  // namespace machine::devices
