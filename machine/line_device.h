#pragma once
// The far end of a COM port: the caller's line. The UART model and the FOSSIL service both
// sit on this one interface.

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/wait_source.h"

namespace machine::host {

struct ModemStatus {
  bool dcd = false;  // carrier: the caller is connected
  bool cts = false;
  bool dsr = false;
  bool ri = false;
};

// The characters the caller's terminal sends and shows: the PC's own code page, or UTF-8
// (the program then sends its text in UTF-8, and what the caller types is read back).
enum class LineCharset { Cp437, Utf8 };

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
  // The host descriptors the line reads and writes: a child program never gets one.
  [[nodiscard]] virtual std::vector<int> descriptors() const { return {}; }
  [[nodiscard]] virtual LineCharset charset() const { return LineCharset::Cp437; }
};

}  // namespace machine::host
