/*
 * Holds requests, in-service interrupts and the mask as one bit per line, lowest number first in
 * priority; a rising line sets a request, acknowledge() moves it to in service, and an end of
 * interrupt clears it.
 */
#include "machine/devices/pic8259.h"

namespace machine::devices {

uint8_t Pic8259::in8(uint16_t port) {
  if (port == kMaskPort) return mask_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::out8(uint16_t port, uint8_t value) {
  if (port == kMaskPort) {
    mask_ = value;
    return;
  }
  if (value == 0x20) {  // non-specific EOI
    for (int irq = 0; irq < 8; ++irq) {
      const auto bit = static_cast<uint8_t>(1U << irq);
      if ((isr_ & bit) != 0) {
        isr_ = static_cast<uint8_t>(isr_ & ~bit);
        break;
      }
    }
  } else if ((value & 0x60) == 0x60) {  // specific EOI
    // The low three bits name the line, so 63h ends IRQ 3 whatever else is in service.
    isr_ = static_cast<uint8_t>(isr_ & ~(1U << (value & 7U)));
  } else if ((value & 0x18) == 0x08) {  // OCW3
    if ((value & 0x02) != 0) read_isr_ = (value & 0x01) != 0;
  }
}

void Pic8259::set_line(int irq, bool level) {
  const auto bit = static_cast<uint8_t>(1U << irq);
  const bool was = (lines_ & bit) != 0;
  // Dropping the line later does not withdraw the request; only acknowledge() clears it.
  if (level && !was) irr_ = static_cast<uint8_t>(irr_ | bit);
  lines_ = static_cast<uint8_t>(level ? (lines_ | bit) : (lines_ & ~bit));
}

std::optional<int> Pic8259::pending() const {
  // With IRQ 3 in service, an unmasked request on IRQ 0 is still returned, while IRQ 4 waits.
  for (int irq = 0; irq < 8; ++irq) {
    const auto bit = static_cast<uint8_t>(1U << irq);
    if ((isr_ & bit) != 0) return std::nullopt;  // a higher or equal priority is in service
    if ((irr_ & bit) != 0 && (mask_ & bit) == 0) return irq;
  }
  return std::nullopt;
}

void Pic8259::acknowledge(int irq) {
  const auto bit = static_cast<uint8_t>(1U << irq);
  irr_ = static_cast<uint8_t>(irr_ & ~bit);
  isr_ = static_cast<uint8_t>(isr_ | bit);
}

}  // namespace machine::devices
