#include "machine/host/line_output.h"

#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

namespace machine::host {
namespace {

// Sent bytes are dropped from the front once they are this many and half the buffer.
constexpr std::size_t kCompactBytes = 4096;
// What is left of a drain once a signal asked the run to end.
constexpr auto kDrainAfterSignal = std::chrono::seconds(1);

}  // namespace

void OutputQueue::clear() {
  bytes_.clear();
  sent_ = 0;
  waiting_since_.reset();
}

IoOutcome OutputQueue::flush(int fd) {
  if (empty()) {
    clear();
    return IoOutcome::Moved;
  }
  if (!waiting_since_) waiting_since_ = Clock::now();
  if (fd != kind_of_) {
    kind_of_ = fd;
    socket_ = is_socket(fd);
  }
  while (!empty()) {
    const auto* start = reinterpret_cast<const uint8_t*>(bytes_.data()) + sent_;
    const std::size_t offered = size();
    const IoResult r = write_some(fd, std::span<const uint8_t>(start, offered), socket_);
    if (r.outcome == IoOutcome::Closed) return IoOutcome::Closed;
    if (r.outcome == IoOutcome::WouldBlock || r.bytes == 0) break;
    sent_ += r.bytes;
    waiting_since_ = Clock::now();
    // A descriptor that took less has no room for more now: asking again would fail.
    if (r.bytes < offered) break;
  }
  if (empty()) {
    clear();
    return IoOutcome::Moved;
  }
  if (sent_ >= kCompactBytes && sent_ * 2 >= bytes_.size()) {
    bytes_.erase(0, sent_);
    sent_ = 0;
  }
  return IoOutcome::WouldBlock;
}

bool OutputQueue::drain(int fd, const DrainLimits& limits) {
  // The caller's time without taking anything counts from now, whatever he did before.
  const auto started = Clock::now();
  for (;;) {
    const IoOutcome r = flush(fd);
    if (r != IoOutcome::WouldBlock) return r == IoOutcome::Moved;
    const auto now = Clock::now();
    auto deadline = std::max(waiting_since_.value_or(now), started) + limits.idle;
    if (limits.signals != nullptr) {
      if (const auto asked = limits.signals->end_asked_at()) {
        deadline = std::min(deadline, *asked + kDrainAfterSignal);
      }
    }
    if (now >= deadline) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    std::array<pollfd, 2> fds{pollfd{fd, POLLOUT, 0}, pollfd{-1, POLLIN, 0}};
    if (limits.signals != nullptr) fds[1].fd = limits.signals->wake_fd();
    // An interrupted wait only means: look again.
    (void)::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
  }
}

LineWake::LineWake(int in_fd, int out_fd)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), in_fd_(in_fd), out_fd_(out_fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = in_fd_;
  // A regular file cannot be watched; it is always ready and is read at each look.
  (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, in_fd_, &ev);
}

void LineWake::watch_output(bool on) {
  if (on == watching_output_ || !epoll_.valid()) return;
  watching_output_ = on;
  epoll_event ev{};
  if (out_fd_ == in_fd_) {
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0U);
    ev.data.fd = in_fd_;
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, in_fd_, &ev);
  } else if (on) {
    ev.events = EPOLLOUT;
    ev.data.fd = out_fd_;
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, out_fd_, &ev);
  } else {
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, out_fd_, nullptr);
  }
}

}  // namespace machine::host
