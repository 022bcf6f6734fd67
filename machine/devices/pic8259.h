#pragma once
// The 8259 interrupt controller at ports 20h/21h.
//
//   port 20h write 20h   non-specific end of interrupt: clears the highest in-service bit
//   port 20h write 0Ah/0Bh  OCW3: the next read of 20h gives IRR / ISR
//   port 21h read/write  interrupt mask register (bit set = line masked)
//
// Lines are edge-triggered: a rising line sets its request bit.

#include <cstdint>
#include <optional>

#include "machine/devices/io_device.h"

namespace machine::devices {

class Pic8259 final : public IoDevice {
 public:
  static constexpr uint16_t kCommandPort = 0x20;
  static constexpr uint16_t kMaskPort = 0x21;

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  void set_line(int irq, bool level);
  // The request to deliver next: unmasked, requested, and of higher priority than any in service.
  [[nodiscard]] std::optional<int> pending() const;
  // Whether any unmasked line has a request, in service or not: pending() can only answer
  // with one then.
  [[nodiscard]] bool has_request() const { return (irr_ & ~mask_) != 0; }
  // The CPU takes the request: it moves from requested to in service.
  void acknowledge(int irq);

  [[nodiscard]] uint8_t mask() const { return mask_; }
  [[nodiscard]] uint8_t requests() const { return irr_; }
  [[nodiscard]] uint8_t in_service() const { return isr_; }

 private:
  uint8_t mask_ = 0xB8;  // as a PC BIOS leaves it: timer, keyboard, cascade, floppy open
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
  bool read_isr_ = false;
};

}  // namespace machine::devices
