#pragma once
// The colour adapter's status port 3DAh: bit 3 is set during vertical retrace, bit 0 while
// the display is not drawing; both follow the clock at 60 frames a second.

#include <cstdint>

#include "machine/devices/io_device.h"

namespace machine::devices {

class CgaStatus final : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x3DA;

  explicit CgaStatus(Clock& clock);

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  [[nodiscard]] bool is_status_port(uint16_t /*port*/) const override { return true; }
  [[nodiscard]] std::optional<Micros> next_change() const override;

 private:
  Clock& clock_;
};

}  // namespace machine::devices
