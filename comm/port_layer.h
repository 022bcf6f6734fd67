#pragma once
// The caller's serial port as the rest of the door sees it: nine operations, forwarded to the
// driver chosen once at start-up — the resident FOSSIL when one answers, otherwise the
// door's own UART driver.

#include <cstdint>
#include <string_view>

#include "comm/fossil_driver.h"
#include "comm/port_driver.h"

namespace machine {
class Pc;
}
namespace runtime {
class ConsoleFacility;
}

namespace comm {

class PortLayer {
 public:
  PortLayer(machine::Pc& m, runtime::ConsoleFacility& crt);

  // The interrupt-driven UART driver serves the port when no FOSSIL is resident. Until one
  // is given, no port can be used without a FOSSIL.
  void SetUartDriver(PortDriver& uart) { uart_ = &uart; }

  // Asks whether a FOSSIL is resident; the answer holds for the whole run.
  void PortInit();

  bool PortCheck(uint16_t port) { return Driver().PortCheck(port); }
  void PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity, uint8_t stop_bits);
  // Any length: the drivers send byte by byte.
  void PortSend(std::string_view bytes) { Driver().PortSend(bytes); }
  bool PortCharReady() { return Driver().PortCharReady(); }
  uint8_t PortReadChar() { return Driver().PortReadChar(); }
  bool PortCarrier() { return Driver().PortCarrier(); }
  void PortPurgeInput() { Driver().PortPurgeInput(); }
  void PortHangUp() { Driver().PortHangUp(); }

  [[nodiscard]] bool UseFossil() const { return use_fossil_; }
  [[nodiscard]] uint8_t OpenPort() const { return open_port_; }

 private:
  [[nodiscard]] PortDriver& Driver() {
    return use_fossil_ ? static_cast<PortDriver&>(fossil_) : *uart_;
  }

  FossilDriver fossil_;
  NoPortDriver no_uart_;
  PortDriver* uart_ = &no_uart_;
  bool use_fossil_ = false;
  uint8_t open_port_ = 0;
};

}  // namespace comm
