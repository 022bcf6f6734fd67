#include "machine/devices/uart8250.h"

#include "machine/devices/pic8259.h"

namespace machine::devices {

Uart8250::Uart8250(uint16_t base, int irq, Pic8259& pic, Clock& clock)
    : base_(base), irq_(irq), pic_(pic), clock_(clock) {}

uint8_t Uart8250::in8(uint16_t /*port*/) { return 0xFF; }
void Uart8250::out8(uint16_t /*port*/, uint8_t /*value*/) {}
bool Uart8250::is_status_port(uint16_t port) const {
  const auto reg = static_cast<uint16_t>(port - base_);
  return reg == 2 || reg == 5 || reg == 6;
}
std::optional<Micros> Uart8250::next_change() const { return std::nullopt; }
void Uart8250::pump(Micros /*now*/) {}

}  // namespace machine::devices
