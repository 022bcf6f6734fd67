/*
 * Builds the FOSSIL driver, lets PortInit decide which driver serves the later calls, and notes
 * the port number when one is opened.
 */
#include "comm/port_layer.h"

namespace comm {

PortLayer::PortLayer(machine::Pc& m, runtime::ConsoleFacility& crt) : fossil_(m, crt) {}

void PortLayer::PortInit() {
  use_fossil_ = fossil_.Present();
}

void PortLayer::PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity,
                         uint8_t stop_bits) {
  open_port_ = port;
  Driver().PortOpen(port, speed, data_bits, parity, stop_bits);
}

}  // namespace comm
