#pragma once
// The far end of a COM port: the caller's line. The UART model and the FOSSIL service both
// sit on this one interface.

#include <cstdint>
#include <optional>

#include "machine/host/wait_source.h"

namespace machine::host {

struct ModemStatus {
  bool dcd = false;  // carrier: the caller is connected
  bool cts = false;
  bool dsr = false;
  bool ri = false;
};

struct LineSettings {
  uint32_t bits_per_second = 2400;
  uint8_t data_bits = 8;
  char parity = 'N';
  uint8_t stop_bits = 1;
};

class LineDevice : public WaitSource {
 public:
  // The next byte from the caller, without waiting.
  [[nodiscard]] virtual std::optional<uint8_t> read() = 0;
  // Queues a byte for the caller; a slow caller never loses one.
  virtual void write(uint8_t byte) = 0;
  // Whether the line takes more output without going past its bound; false while a slow or
  // stalled caller has not taken what is queued. A write is never refused: the machine holds
  // the program where it waits for the transmitter (Machine::hold_for_room).
  [[nodiscard]] virtual bool has_room() { return true; }
  [[nodiscard]] virtual ModemStatus status() = 0;
  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  virtual void set_break(bool on) = 0;
  virtual void configure(const LineSettings& settings) = 0;
};

}  // namespace machine::host
