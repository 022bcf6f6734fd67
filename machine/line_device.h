#pragma once
// The far end of a COM port: the caller's line. The UART model and the FOSSIL service both
// sit on this one interface.

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/wait_source.h"

namespace machine {

struct ModemStatus {
  bool dcd = false;  // carrier: the caller is connected
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  friend bool operator==(const ModemStatus&, const ModemStatus&) = default;
};

// The characters the caller's terminal sends and shows: the PC's own code page, or UTF-8
// (the program then sends its text in UTF-8, and what the caller types is read back).
enum class LineCharset { Cp437, Utf8 };

// Who times the bytes on a line. A host line takes them as fast as its descriptor does: a
// socket or a pipe has no speed of its own, and a serial device's kernel keeps the speed the
// port was given; the UART then keeps no byte times for what it sends and follows the line's
// room alone (what it receives still moves into RBR at the programmed speed). A
// stand-in for a modem line (a test's scripted line) may have the UART keep the byte times of
// the speed the program set, as the PC's own UART did.
enum class LinePacing { ByTheHost, ByteTimes };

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
  // What a byte handed over by send left: room for the next, and whether the line worked on
  // its descriptors meanwhile (so its status may have changed).
  struct SendOutcome {
    bool room = true;
    bool worked = true;
  };
  // write, then has_room, in one call: a transmitter sends a byte at a time.
  [[nodiscard]] virtual SendOutcome send(uint8_t byte) {
    write(byte);
    return {has_room(), true};
  }
  [[nodiscard]] virtual ModemStatus status() = 0;
  // While the program runs without waiting the machine has the line look at its descriptor
  // now and then: what came is read, what is gathered goes. Reads, writes and status answer
  // from what the line holds and make no system call of their own, but for output that passes
  // a threshold.
  virtual void look() {}
  virtual void set_dtr(bool on) = 0;
  virtual void set_rts(bool on) = 0;
  virtual void set_break(bool on) = 0;
  virtual void configure(const LineSettings& settings) = 0;
  // The host descriptors the line reads and writes: a child program never gets one.
  [[nodiscard]] virtual std::vector<int> descriptors() const { return {}; }
  [[nodiscard]] virtual LineCharset charset() const { return LineCharset::Cp437; }
  [[nodiscard]] virtual LinePacing pacing() const { return LinePacing::ByTheHost; }
  // Whether what read() and status() answer changes only while the line works on its
  // descriptors (look, before_wait, after_wait) or through the program's own calls: the UART
  // then asks them again only after one of those, not at every register access.
  [[nodiscard]] virtual bool changes_only_at_host_work() const { return false; }
  // While read() has no byte now and status() would give what it gave last, whoever asked:
  // that status, so that a device which saw it need not ask again. None otherwise, and on a
  // line that cannot tell at a glance.
  [[nodiscard]] virtual std::optional<ModemStatus> quiet_status() const { return std::nullopt; }
};

}  // namespace machine
