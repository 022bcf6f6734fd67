#pragma once
// What the port layer forwards to: one serial driver serving the caller's port. Port numbers
// count from 1 (1 = COM1), as the caller record gives them.

#include <cstdint>
#include <string_view>

namespace comm {

class PortDriver {
 public:
  virtual ~PortDriver() = default;

  // Whether the port can be used; a FOSSIL also activates it here.
  virtual bool PortCheck(uint16_t port) = 0;
  virtual void PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity,
                        uint8_t stop_bits) = 0;
  virtual void PortSend(std::string_view bytes) = 0;
  virtual bool PortCharReady() = 0;
  virtual uint8_t PortReadChar() = 0;
  virtual bool PortCarrier() = 0;
  virtual void PortPurgeInput() = 0;
  virtual void PortHangUp() = 0;
};

// A driver with no port at all, for a port layer that was given no UART driver: opening the
// caller's port fails and nothing else is ever reached.
class NoPortDriver final : public PortDriver {
 public:
  bool PortCheck(uint16_t) override { return false; }
  void PortOpen(uint8_t, uint32_t, uint8_t, char, uint8_t) override {}
  void PortSend(std::string_view) override {}
  bool PortCharReady() override { return false; }
  uint8_t PortReadChar() override { return 0; }
  bool PortCarrier() override { return false; }
  void PortPurgeInput() override {}
  void PortHangUp() override {}
};

}  // namespace comm
