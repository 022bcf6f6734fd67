#pragma once
// Non-blocking byte moves on a caller's descriptor, for the line back-ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "machine/host/host_files.h"

namespace machine::host {

enum class IoOutcome { Moved, WouldBlock, Closed };

struct IoResult {
  IoOutcome outcome = IoOutcome::WouldBlock;
  std::size_t bytes = 0;
};

// One read without waiting. End of file, a hang-up and a reset all read as Closed.
IoResult read_some(int fd, std::span<uint8_t> into);
// One write without waiting. A caller gone (EPIPE, reset) is Closed and never raises SIGPIPE.
// socket says what fd is, when the caller knows (a send then needs no look at it first).
IoResult write_some(int fd, std::span<const uint8_t> bytes);
IoResult write_some(int fd, std::span<const uint8_t> bytes, bool socket);
// The same on a descriptor known to be a socket, without asking what it is.
IoResult send_some(int fd, std::span<const uint8_t> bytes);
[[nodiscard]] bool is_socket(int fd);
[[nodiscard]] bool is_open_fd(int fd);

// Puts a descriptor into non-blocking mode for as long as it lives, and back as it was after:
// a descriptor shared with the BBS is left as the BBS had it.
class NonBlockingMode {
 public:
  explicit NonBlockingMode(int fd);
  ~NonBlockingMode();
  NonBlockingMode(const NonBlockingMode&) = delete;
  NonBlockingMode& operator=(const NonBlockingMode&) = delete;

 private:
  int fd_;
  int saved_flags_ = -1;
};

// A terminal as a caller's line: raw (no line editing, echo, signals or output processing)
// for as long as it lives, then back as it was. On anything else it does nothing. Its hang-up
// reads as the line lost; the SIGHUP that comes with it is the run's signal watcher's.
class RawTerminalMode {
 public:
  explicit RawTerminalMode(int fd);
  ~RawTerminalMode();
  // The settings back at once, without waiting for output to drain.
  void restore_now();
  RawTerminalMode(const RawTerminalMode&) = delete;
  RawTerminalMode& operator=(const RawTerminalMode&) = delete;

 private:
  struct Saved;
  int fd_;
  std::unique_ptr<Saved> saved_;
};

// Waits up to timeout_ms (negative: for ever) for fd to be readable or writable.
bool wait_fd(int fd, bool for_write, int timeout_ms);

}  // namespace machine::host
