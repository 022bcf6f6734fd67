#pragma once
// The host side of a caller's line shared by the descriptor back-ends: the queue of bytes
// the program handed over, and the descriptor a host wait watches.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/host/host_files.h"
#include "machine/host/line_io.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

// How long queued output may still take when a line closes.
struct DrainLimits {
  // Given up when the descriptor has taken nothing for this long.
  std::chrono::milliseconds idle{5000};
  // Once a signal asked the run to end, a second more at most; the drain also wakes for it.
  SignalWatcher* signals = nullptr;
};

// Bytes for the caller, kept until the descriptor takes them: a slow caller never loses one.
// The queue is bounded: once it holds kBound bytes the line has no room, and the machine holds
// the program until the caller takes some (a few bytes more, such as telnet's answers, may go
// past the bound).
class OutputQueue {
 public:
  static constexpr std::size_t kBound = 64 * 1024;
  using Clock = std::chrono::steady_clock;

  // Where more bytes go (a codec appends to it).
  [[nodiscard]] std::string& tail() { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size() - sent_; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] bool has_room() const { return size() < kBound; }
  void clear();
  // As much as fd takes now, in as few writes as it takes it: Moved when all went, WouldBlock
  // when some is left, Closed when the caller is gone. A queue always goes to the same
  // descriptor: what kind it is is looked at once.
  IoOutcome flush(int fd);
  // Output has waited this long with no byte taken (counted from the first flush that found
  // it waiting).
  [[nodiscard]] bool stalled_for(Clock::duration limit) const {
    return waiting_since_ && Clock::now() - *waiting_since_ >= limit;
  }
  // Flushes, waiting for fd to take the rest within limits; false when some is left.
  bool drain(int fd, const DrainLimits& limits);

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
  int kind_of_ = -1;  // the descriptor socket_ was looked up for
  bool socket_ = false;
  // When a byte was last taken, or output began to wait; none while the queue is empty.
  std::optional<Clock::time_point> waiting_since_;
};

// One descriptor for the machine's wait: readable when the caller's side has input, or when
// queued output can go while output is watched. Output is watched only while the descriptor
// has refused some: what is gathered otherwise goes before each wait.
class LineWake {
 public:
  LineWake(int in_fd, int out_fd);
  [[nodiscard]] int fd() const { return epoll_.get(); }
  void watch_output(bool on);
  [[nodiscard]] bool watching_output() const { return watching_output_; }
  // The line is gone: no wait is woken by it any more.
  void close() { epoll_.reset(); }

 private:
  UniqueFd epoll_;
  int in_fd_;
  int out_fd_;
  bool watching_output_ = false;
};

}  // namespace machine::host
