#pragma once
// A caller's line on host descriptors: a TCP connection, an inherited socket, or the
// process's standard input and output. Carrier is "connected": it is lost for good when the
// peer closes, when the program hangs up (drops DTR after raising it; what is still queued
// goes with the call), or when the caller has taken no byte for the stall limit while output
// waits.
//
// Nothing blocks: bytes the program hands over are gathered here and go out in one write
// before each machine wait, when the machine looks at the line while the program runs, or once
// they pass a threshold; a slow caller never makes one be lost. The queue's bound makes the
// line report no room, and the machine then holds the program. When the line closes, what is
// queued still goes while the caller takes it (see DrainLimits).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "machine/host/host_files.h"
#include "machine/host/line_codec.h"
#include "machine/host/line_io.h"
#include "machine/host/line_output.h"
#include "machine/line_device.h"

namespace machine::host {

class StreamLine final : public LineDevice {
 public:
  // What closing the line does to a connection: end it (the door made it), or leave it to
  // whoever else holds it (a socket the BBS handed over keeps its caller after the door).
  enum class AtClose { EndConnection, LeaveConnection };
  // A connection on one descriptor, owned from now on.
  StreamLine(UniqueFd connection, std::unique_ptr<LineCodec> codec,
             AtClose at_close = AtClose::EndConnection);
  // Reading from in_fd and writing to out_fd, both left open at the end (the process's stdio).
  StreamLine(int in_fd, int out_fd, std::unique_ptr<LineCodec> codec);
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  static constexpr std::chrono::seconds kDefaultStallLimit{60};

  // Signals that cut the drain when the line closes.
  void watch_signals(SignalWatcher* signals) { signals_ = signals; }
  void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }

  [[nodiscard]] std::optional<uint8_t> read() override;
  void write(uint8_t byte) override;
  [[nodiscard]] SendOutcome send(uint8_t byte) override;
  [[nodiscard]] bool has_room() override;
  [[nodiscard]] ModemStatus status() override;
  void set_dtr(bool on) override;
  void set_rts(bool /*on*/) override {}
  void set_break(bool /*on*/) override {}
  void configure(const LineSettings& /*settings*/) override {}
  void look() override { service(); }
  [[nodiscard]] bool changes_only_at_host_work() const override { return true; }
  void before_wait() override;
  void after_wait(bool woken) override;
  [[nodiscard]] int wake_fd() const override;
  [[nodiscard]] std::vector<int> descriptors() const override { return {in_fd_, out_fd_}; }

  // Bytes handed over and not yet taken by the descriptor.
  [[nodiscard]] std::size_t queued() const { return out_.size(); }
  // Moves what it can now, without waiting.
  void service();

 private:
  void fill();
  // write's work; true when it flushed the queue.
  bool append(uint8_t byte);
  // Where a burst's reads land, made at the first burst.
  std::span<uint8_t> burst_buffer();
  void flush();
  void hang_up();
  // The caller has taken nothing of what waits for the stall limit: the call counts as lost.
  void check_stall();

  UniqueFd owned_;
  AtClose at_close_ = AtClose::LeaveConnection;
  int in_fd_;
  int out_fd_;
  std::optional<NonBlockingMode> in_mode_;
  std::optional<NonBlockingMode> out_mode_;
  std::optional<RawTerminalMode> terminal_;
  std::unique_ptr<LineCodec> codec_;
  bool raw_ = false;  // the codec passes bytes through: write appends them itself
  LineWake wake_;
  SignalWatcher* signals_ = nullptr;
  std::chrono::milliseconds stall_limit_ = kDefaultStallLimit;
  bool connected_ = true;
  bool dtr_ = false;
  std::deque<uint8_t> in_;
  OutputQueue out_;
  std::unique_ptr<uint8_t[]> burst_buf_;
};

}  // namespace machine::host
