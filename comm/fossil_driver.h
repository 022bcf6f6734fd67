#pragma once
// The caller's port through a resident FOSSIL driver on int 14h. AH picks the function; DX
// carries the FOSSIL port number (COM1 is 0), taken when the line is set up.

#include <cstdint>
#include <string_view>

#include "comm/port_driver.h"

namespace machine {
class Pc;
struct Regs;
}  // namespace machine
namespace runtime {
class ConsoleFacility;
}

namespace comm {

// The FOSSIL line byte for a speed and framing: bits 7-5 speed, 4-3 parity, 2 stop bits,
// 1-0 data bits.
[[nodiscard]] uint8_t FossilLineByte(uint32_t speed, uint8_t data_bits, char parity,
                                     uint8_t stop_bits);

class FossilDriver final : public PortDriver {
 public:
  static constexpr uint16_t kSignature = 0x1954;

  FossilDriver(machine::Pc& m, runtime::ConsoleFacility& crt) : m_(m), crt_(crt) {}

  // Whether a FOSSIL answers the initialise call without a port.
  [[nodiscard]] bool Present();

  bool PortCheck(uint16_t port) override;
  void PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity,
                uint8_t stop_bits) override;
  void PortSend(std::string_view bytes) override;
  bool PortCharReady() override;
  uint8_t PortReadChar() override;
  bool PortCarrier() override;
  void PortPurgeInput() override;
  void PortHangUp() override;

  [[nodiscard]] uint16_t FossilPort() const { return fossil_port_; }

 private:
  machine::Regs Call(uint8_t function, uint8_t al = 0);
  void SetDtr(bool raised);

  machine::Pc& m_;
  runtime::ConsoleFacility& crt_;
  uint16_t fossil_port_ = 0;
};

}  // namespace comm
