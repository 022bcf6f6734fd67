#pragma once
// An 8250 UART at base..base+7, its far end a host line.
//
//   +0 read  RBR  received byte          write THR  byte to send     (DLL while LCR bit 7)
//   +1 IER  bit 0 received data  bit 1 THR empty  bit 2 line status  bit 3 modem status
//                                                                    (DLM while LCR bit 7)
//   +2 IIR (read only)  bit 0 set = nothing pending; bits 2-1 the highest pending source:
//        11 line status  10 received data  01 THR empty  00 modem status
//   +3 LCR  bits 1-0 data bits - 5, bit 2 two stop bits, bit 3 parity on, bit 4 even,
//           bit 5 stick parity, bit 6 break, bit 7 DLAB (divisor latch at +0/+1)
//   +4 MCR  bit 0 DTR, bit 1 RTS, bit 2 OUT1, bit 3 OUT2 (gates the interrupt line onto the
//           bus), bit 4 loop (kept, not modelled)
//   +5 LSR  bit 0 data ready, bits 1-4 errors (never raised: no byte is ever lost),
//           bit 5 THR empty, bit 6 transmitter empty; a read waits while the line has no
//           room for more output
//   +6 MSR  bit 4 CTS, bit 5 DSR, bit 6 RI, bit 7 DCD; bits 0-3 their changes since the last
//           read (bit 2: RI went off)
//   +7 scratch
//
// No FIFO: one received byte at a time. Bytes from the line wait on the host side and move
// into RBR one by one, each only after the previous one was read. A written byte goes to the
// line at once. A host line (a socket, a pipe, a serial device whose kernel keeps the speed)
// times nothing that is sent: THR is empty again as soon as the line has room. On a line that
// wants byte times (a stand-in modem, and a port with nothing attached) a written byte keeps
// THR empty clear for one byte time (10 bits at 115200 / divisor bps). On every line a
// received byte moves in no sooner than one byte time after the previous one, as a driver
// with a small ring expects of a real line.
// A divisor of 0 stops the baud clock: nothing is sent or received until a real divisor is
// loaded.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "machine/devices/byte_fifo.h"
#include "machine/devices/io_device.h"
#include "machine/line_device.h"

namespace machine::devices {

class Pic8259;

class Uart8250 final : public IoDevice {
 public:
  // Register offsets from the base address.
  enum class Reg : uint8_t {
    Data = 0,
    Ier = 1,
    Iir = 2,
    Lcr = 3,
    Mcr = 4,
    Lsr = 5,
    Msr = 6,
    Scratch = 7
  };

  Uart8250(uint16_t base, int irq, Pic8259& pic, Clock& clock);

  void attach(LineDevice* line);
  // What a read of LSR does when THR would be empty but the line has no room for the byte
  // that follows: the machine holds the program until it has (a stalled caller must not make
  // a driver's polls run out and drop the byte).
  void set_hold(std::function<void(LineDevice&)> hold) { hold_ = std::move(hold); }
  [[nodiscard]] LineDevice* line() const { return line_; }
  [[nodiscard]] uint16_t base() const { return base_; }
  [[nodiscard]] int irq() const { return irq_; }

  uint8_t in8(uint16_t port) override {
    idle_ = false;
    // A driver's poll of the line status while nothing is timed or held: answered here.
    if (static_cast<Reg>(port - base_) == Reg::Lsr && nothing_timed() && !(hold_ && line_full())) {
      if (!status_quiet_) ask_status();
      return line_status();
    }
    return read_register(port);
  }
  void out8(uint16_t port, uint8_t value) override {
    idle_ = false;
    // A byte out to a line that paces it, while nothing is timed or held: sent here.
    constexpr uint8_t kDlab = 0x80;
    if (static_cast<Reg>(port - base_) == Reg::Data && (lcr_ & kDlab) == 0 && !byte_times_ &&
        divisor_ != 0 && nothing_timed()) {
      if (!status_quiet_) ask_status();
      // The interrupt line follows the state at every step: only the THR-empty latch can
      // move it here.
      const bool latched = thre_interrupt_;
      thre_interrupt_ = false;
      send_paced_by_host(value);
      if (thre_interrupt_ != latched) update_irq();
      return;
    }
    write_register(port, value);
  }
  [[nodiscard]] bool is_status_port(uint16_t port) const override {
    const auto reg = static_cast<Reg>(port - base_);
    return reg == Reg::Iir || reg == Reg::Lsr || reg == Reg::Msr;
  }
  // Asked after every register access: most often nothing is timed, answered here.
  [[nodiscard]] std::optional<Micros> next_change() const override {
    const bool rx_waiting = claimed_ ? rx_unseen_ : !data_ready_ && !host_rx_.empty();
    if (!tx_done_at_ && !rx_waiting) return std::nullopt;
    return next_timed_change();
  }
  // Called at every look of the machine: most often nothing is timed or waiting, nothing
  // reached the registers and the line has nothing new since the last pump, which left
  // everything as this one would.
  void pump(Micros now) override {
    if (idle_ && (line_ == nullptr || line_->quiet_status() == last_status_)) return;
    pump_fully(now);
  }
  // The line worked on its descriptors, or the program called it: what it answers may have
  // changed.
  void line_worked() {
    idle_ = false;
    line_quiet_ = false;
    status_quiet_ = false;
    room_known_ = false;
  }

  // A resident driver (the FOSSIL) takes the port over: bytes from the line stay in the host
  // queue for the driver and never reach RBR.
  void claim_for_driver() {
    claimed_ = true;
    idle_ = false;
  }
  [[nodiscard]] bool claimed() const { return claimed_; }
  // The bytes from the line that have not moved into RBR, oldest first. A driver that
  // claimed the port looks at them here, which counts as having seen them.
  [[nodiscard]] ByteFifo& host_queue() {
    rx_unseen_ = false;
    return host_rx_;
  }
  // A wait has ended for the bytes the driver has not looked at: they wake no further wait
  // until more come, so a busy delay meanwhile does not spin.
  void unseen_bytes_woke() { rx_unseen_ = false; }

  // The line as the registers describe it now.
  [[nodiscard]] LineSettings settings() const;
  [[nodiscard]] uint16_t divisor() const { return divisor_; }
  // The interrupt output as it reaches the PIC (OUT2 and an enabled condition pending).
  [[nodiscard]] bool irq_level() const { return irq_level_; }

 private:
  enum class Source : uint8_t {
    LineStatus = 0b110,
    ReceivedData = 0b100,
    ThrEmpty = 0b010,
    ModemStatus = 0b000
  };

  [[nodiscard]] std::optional<Micros> byte_time() const;
  [[nodiscard]] std::optional<Micros> next_timed_change() const;
  [[nodiscard]] bool thr_empty() const {
    // The clock is read only while a byte is timed going out.
    return !tx_done_at_ || clock_.now() >= *tx_done_at_;
  }
  // Whether a register access has nothing to move or time: no byte timed, held or waiting,
  // and the line asked since it last worked.
  [[nodiscard]] bool nothing_timed() const {
    const bool rx_waiting = !data_ready_ && !host_rx_.empty();
    return line_quiet_ && !tx_done_at_ && !tx_awaiting_room_ && tx_held_.empty() && !rx_waiting;
  }
  // What pump does at a register access, reading the clock only if a timed byte needs it;
  // only the line's status, if a write may have changed it, while nothing is timed.
  void pump_by_itself() {
    if (!nothing_timed()) {
      pump_timed();
    } else if (!status_quiet_) {
      ask_status();
    }
  }
  // After a write: most often the status is as it was, and nothing follows from it.
  void ask_status() {
    if (status_known_ && line_->status() == last_status_) {
      status_quiet_ = true;  // nothing_timed(): the line settles and is not claimed
      return;
    }
    refresh_status();
  }
  void pump_fully(Micros now);
  void pump_timed();
  void refresh_status();
  uint8_t read_register(uint16_t port);
  void write_register(uint16_t port, uint8_t value);
  void send_paced_by_host(uint8_t value);
  // LSR: data ready (bit 0), THR and transmitter empty (bits 5 and 6).
  [[nodiscard]] uint8_t line_status() const {
    return static_cast<uint8_t>((data_ready_ ? 0x01 : 0x00) | (thr_empty() ? 0x60 : 0x00));
  }
  // Whether the line has no room for another byte, asked of it only when not known.
  [[nodiscard]] bool line_full() { return room_known_ ? tx_awaiting_room_ : !line_->has_room(); }
  template <typename Now>
  void pump_with(Now&& now, bool ask_line);
  [[nodiscard]] std::optional<Source> pending_source() const;
  [[nodiscard]] ModemStatus modem_status() const;
  void poll_modem_status();
  void update_irq();
  void write_lcr(uint8_t value);
  void write_mcr(uint8_t value);
  void write_thr(uint8_t value);

  uint16_t base_;
  int irq_;
  Pic8259& pic_;
  Clock& clock_;
  LineDevice* line_ = nullptr;
  bool byte_times_ = true;  // the line wants byte times kept here
  // A line whose answers change only at host work or a call: while nothing of that happened
  // since it was last asked, its input (line_quiet_) and its status (status_quiet_) are known.
  bool line_settles_ = false;
  bool line_quiet_ = false;
  bool status_quiet_ = false;
  // tx_awaiting_room_ tells the line's room: set by a write, until the line next works.
  bool room_known_ = false;
  std::function<void(LineDevice&)> hold_;
  bool claimed_ = false;
  // Bytes came for the claiming driver since it last looked: a wait must not start now.
  bool rx_unseen_ = false;
  // The last pump left no byte timed, held or waiting for RBR, and since then no register
  // was reached and the line was neither attached nor worked: a pump now changes something
  // only if the line brings something. (The driver only takes from the host queue.)
  bool idle_ = false;

  uint8_t rbr_ = 0;
  bool data_ready_ = false;
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0x03;  // 8N1 at 2400 bps, as the BIOS leaves a port after POST
  uint16_t divisor_ = 48;
  uint8_t mcr_ = 0;
  uint8_t msr_deltas_ = 0;
  uint8_t scratch_ = 0;

  ByteFifo host_rx_;                  // arrived from the line, not yet in RBR
  Micros rx_ready_at_{0};             // earliest time the next byte may move into RBR
  std::optional<Micros> tx_done_at_;  // THR empty again at this time
  std::vector<uint8_t> tx_held_;      // written while the baud clock stood still
  bool tx_awaiting_room_ = false;     // written when the host line had no room left
  bool thre_interrupt_ = false;       // THR-empty interrupt latched, cleared by IIR or THR
  ModemStatus last_status_{};
  bool status_known_ = false;
  std::optional<LineSettings> configured_;
  bool irq_level_ = false;
};

}  // namespace machine::devices
