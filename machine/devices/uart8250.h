#pragma once
// An 8250 UART at base..base+7, its far end a host line.
//
//   +0 RBR (read) / THR (write); DLL while LCR bit 7 is set
//   +1 IER; DLM while LCR bit 7 is set
//   +2 IIR (read only)
//   +3 LCR    +4 MCR (bit 0 DTR, bit 1 RTS, bit 3 OUT2 gates the interrupt line)
//   +5 LSR (bit 0 data ready, bit 5 THR empty, bit 6 transmitter empty)
//   +6 MSR (bit 4 CTS, bit 5 DSR, bit 6 RI, bit 7 DCD; bits 0-3 their changes)
//   +7 scratch

#include <cstdint>
#include <optional>

#include "machine/devices/io_device.h"
#include "machine/host/line_device.h"

namespace machine::devices {

class Pic8259;

class Uart8250 final : public IoDevice {
 public:
  Uart8250(uint16_t base, int irq, Pic8259& pic, Clock& clock);

  void attach(host::LineDevice* line) { line_ = line; }
  [[nodiscard]] host::LineDevice* line() const { return line_; }
  [[nodiscard]] uint16_t base() const { return base_; }
  [[nodiscard]] int irq() const { return irq_; }

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  [[nodiscard]] bool is_status_port(uint16_t port) const override;
  [[nodiscard]] std::optional<Micros> next_change() const override;
  void pump(Micros now) override;

 private:
  uint16_t base_;
  int irq_;
  Pic8259& pic_;
  Clock& clock_;
  host::LineDevice* line_ = nullptr;
};

}  // namespace machine::devices
