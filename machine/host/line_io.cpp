/*
 * Brings the results of system calls on a line's descriptor down to moved, would block or closed,
 * and puts changed descriptor and terminal modes back afterwards. Interrupted reads, writes and
 * polls are repeated. Reads, and writes to anything but a socket, avoid waiting only if the
 * descriptor is already non-blocking, which NonBlockingMode is there to arrange; socket sends ask
 * for it on each call.
 */
#include "machine/host/line_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace machine::host {
namespace {

// A pipe or terminal whose reader has gone raises SIGPIPE on write; it is held back for the
// write and taken, so the door sees a lost caller rather than dying.
ssize_t write_holding_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_only;
  sigset_t old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE already pending did not come from this write, so it is left in place rather than
  // taken below.
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t n = ::write(fd, data, size);
  // Kept because the signal calls below may change errno, which write_some reads to choose its
  // outcome.
  const int error = errno;
  if (n < 0 && error == EPIPE && !was_pending) {
    const timespec now{};
    (void)sigtimedwait(&pipe_only, nullptr, &now);
  }
  // Unblocking comes last: a SIGPIPE still pending from the write would be delivered here.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

}  // namespace

bool is_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool is_open_fd(int fd) {
  return fd >= 0 && ::fcntl(fd, F_GETFD) != -1;
}

// into must not be empty: a read of zero bytes returns 0, which counts as Closed.
IoResult read_some(int fd, std::span<uint8_t> into) {
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n > 0) return {IoOutcome::Moved, static_cast<std::size_t>(n)};
    if (n == 0) return {IoOutcome::Closed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoOutcome::WouldBlock, 0};
    return {IoOutcome::Closed, 0};
  }
}

IoResult write_some(int fd, std::span<const uint8_t> bytes) {
  return write_some(fd, bytes, is_socket(fd));
}

IoResult write_some(int fd, std::span<const uint8_t> bytes, bool socket) {
  if (bytes.empty()) return {IoOutcome::Moved, 0};
  for (;;) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                             : write_holding_sigpipe(fd, bytes.data(), bytes.size());
    if (n >= 0) return {IoOutcome::Moved, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoOutcome::WouldBlock, 0};
    return {IoOutcome::Closed, 0};  // the caller is gone (EPIPE, reset, hang-up)
  }
}

IoResult send_some(int fd, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {IoOutcome::Moved, 0};
  for (;;) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return {IoOutcome::Moved, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoOutcome::WouldBlock, 0};
    return {IoOutcome::Closed, 0};
  }
}

// The flag belongs to the open file, which other processes may share, so it is changed only if it
// was off. The destructor repeats the same test and leaves alone what was not changed here.
NonBlockingMode::NonBlockingMode(int fd) : fd_(fd) {
  saved_flags_ = ::fcntl(fd_, F_GETFL);
  if (saved_flags_ != -1 && (saved_flags_ & O_NONBLOCK) == 0) {
    (void)::fcntl(fd_, F_SETFL, saved_flags_ | O_NONBLOCK);
  }
}

NonBlockingMode::~NonBlockingMode() {
  if (saved_flags_ != -1 && (saved_flags_ & O_NONBLOCK) == 0) {
    (void)::fcntl(fd_, F_SETFL, saved_flags_);
  }
}

struct RawTerminalMode::Saved {
  termios settings{};
};

RawTerminalMode::RawTerminalMode(int fd) : fd_(fd) {
  auto saved = std::make_unique<Saved>();
  // saved_ stays null for anything but a terminal, which turns the destructor and restore_now into
  // no-ops.
  if (::isatty(fd_) != 1 || ::tcgetattr(fd_, &saved->settings) != 0) return;
  termios raw = saved->settings;
  ::cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  (void)::tcsetattr(fd_, TCSANOW, &raw);
  saved_ = std::move(saved);
}

RawTerminalMode::~RawTerminalMode() {
  if (!saved_) return;
  // Output written so far is processed as it was written; a signal interrupting the wait
  // leaves the settings to be put back at once.
  if (::tcsetattr(fd_, TCSADRAIN, &saved_->settings) != 0) {
    (void)::tcsetattr(fd_, TCSANOW, &saved_->settings);
  }
}

void RawTerminalMode::restore_now() {
  if (!saved_) return;
  (void)::tcsetattr(fd_, TCSANOW, &saved_->settings);
  // Without this the destructor would restore a second time and wait for output to drain.
  saved_.reset();
}

bool wait_fd(int fd, bool for_write, int timeout_ms) {
  pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    // A hang-up or error also counts as ready, and the read or write that follows finds it; a
    // timeout gives false.
    return n > 0;
  }
}

}  // namespace machine::host
