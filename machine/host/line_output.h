#pragma once
// The host side of a caller's line shared by the descriptor back-ends: the queue of bytes
// the program handed over, the beat at which the descriptors are looked at, and the
// descriptor a host wait watches.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/host/host_files.h"
#include "machine/host/line_io.h"

namespace machine::host {

// Bytes for the caller, kept until the descriptor takes them: a stalled caller costs memory,
// never a byte.
class OutputQueue {
 public:
  // Where more bytes go (a codec appends to it).
  [[nodiscard]] std::string& tail() { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size() - sent_; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  void clear();
  // As much as fd takes now: Moved when all went, WouldBlock when some is left, Closed when
  // the caller is gone.
  IoOutcome flush(int fd);
  // Flushes, waiting up to timeout_ms for fd to take the rest; false when some is left.
  bool drain(int fd, int timeout_ms);

 private:
  std::string bytes_;
  std::size_t sent_ = 0;
};

// Descriptors are looked at no more than once a millisecond while the program runs, and at
// once after a host wait: the machine asks for the wake descriptor right before each wait.
class LookBeat {
 public:
  [[nodiscard]] bool due() const {
    return waited_ || std::chrono::steady_clock::now() - last_ >= kInterval;
  }
  void looked() {
    last_ = std::chrono::steady_clock::now();
    waited_ = false;
  }
  void wait_coming() const { waited_ = true; }

 private:
  static constexpr auto kInterval = std::chrono::milliseconds(1);
  std::chrono::steady_clock::time_point last_{};
  mutable bool waited_ = false;
};

// One descriptor for the machine's wait: readable when the caller's side has input, or when
// queued output can go while output is watched.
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
