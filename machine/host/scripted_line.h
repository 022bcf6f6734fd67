#pragma once
// A caller's line for tests: bytes and modem-status changes arrive at given machine times;
// everything the program does to the line (bytes sent, DTR, RTS, break, configure) is
// recorded with its time.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/line_device.h"

namespace machine::host {

class ScriptedLine : public LineDevice {
 public:
  // A caller who is connected: carrier, CTS and DSR on.
  static constexpr ModemStatus kConnected{true, true, true, false};

  explicit ScriptedLine(const Clock* clock = nullptr, ModemStatus initial = kConnected)
      : clock_(clock), status_(initial) {}
  void set_clock(const Clock* clock) override { clock_ = clock; }

  // ---- The script ----
  // Bytes from the caller, all arriving at machine time at.
  void add_bytes(Micros at, std::string_view bytes);
  void add_byte(Micros at, uint8_t byte) { incoming_.push_back(Timed<uint8_t>{at, byte}); }
  // From machine time at, the modem status is status.
  void set_status_at(Micros at, ModemStatus status);
  // From machine time at, carrier is on or off; the other signals stay as last scripted.
  void set_carrier_at(Micros at, bool on);
  // The caller takes no output until machine time until: till then the line has room for
  // room_bytes more bytes, then none.
  void stall_output(Micros until, std::size_t room_bytes);
  // A modem line by default: the UART keeps the byte times of the speed the program set.
  void set_pacing(LinePacing pacing) { pacing_ = pacing; }

  // ---- What the program did ----
  struct Sent {
    Micros at;
    uint8_t byte;
  };
  enum class Signal { Dtr, Rts, Break };
  struct SignalChange {
    Micros at;
    Signal signal;
    bool on;
  };
  struct Configured {
    Micros at;
    LineSettings settings;
  };
  [[nodiscard]] const std::vector<Sent>& sent() const { return sent_; }
  [[nodiscard]] std::string sent_text() const;
  [[nodiscard]] const std::vector<SignalChange>& signal_changes() const { return signals_; }
  [[nodiscard]] const std::vector<Configured>& configurations() const { return configured_; }
  [[nodiscard]] bool dtr() const { return dtr_; }
  [[nodiscard]] bool rts() const { return rts_; }
  [[nodiscard]] bool in_break() const { return break_; }
  [[nodiscard]] std::size_t bytes_left() const { return incoming_.size(); }
  void clear_records();

  // ---- LineDevice ----
  [[nodiscard]] std::optional<uint8_t> read() override;
  void write(uint8_t byte) override;
  [[nodiscard]] bool has_room() override;
  [[nodiscard]] ModemStatus status() override;
  void set_dtr(bool on) override;
  void set_rts(bool on) override;
  void set_break(bool on) override;
  void configure(const LineSettings& settings) override;
  // The next scripted arrival still to come. A byte already due is simply there to read, so
  // it is no event: a program that leaves it unread must not keep the wait from moving on.
  [[nodiscard]] std::optional<Micros> next_event() const override;
  [[nodiscard]] std::optional<ModemStatus> quiet_status() const override;
  [[nodiscard]] LinePacing pacing() const override { return pacing_; }

 private:
  template <typename T>
  struct Timed {
    Micros at;
    T value;
  };

  [[nodiscard]] Micros now() const { return clock_ != nullptr ? clock_->now() : Micros::max(); }
  [[nodiscard]] ModemStatus last_scripted_status() const;

  const Clock* clock_;
  ModemStatus status_;
  std::deque<Timed<uint8_t>> incoming_;
  std::vector<Timed<ModemStatus>> status_changes_;  // kept in time order
  std::vector<Sent> sent_;
  std::vector<SignalChange> signals_;
  std::vector<Configured> configured_;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
  std::optional<Micros> stalled_until_;
  std::size_t stall_room_ = 0;
  LinePacing pacing_ = LinePacing::ByteTimes;
};

}  // namespace machine::host
