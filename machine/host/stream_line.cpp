#include "machine/host/stream_line.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>

namespace machine::host {
namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(1);
// Output beyond this much goes out at once rather than at the next look.
constexpr std::size_t kEagerFlushBytes = 4096;
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerLook = 16;
// How long queued output may take to go when the line closes, for a caller who stalls.
constexpr int kDrainTimeoutMs = 5000;

constexpr ModemStatus kConnected{true, true, true, false};

}  // namespace

StreamLine::StreamLine(UniqueFd connection, std::unique_ptr<LineCodec> codec)
    : owned_(std::move(connection)),
      in_fd_(owned_.get()),
      out_fd_(owned_.get()),
      codec_(std::move(codec)) {
  open_up();
}

StreamLine::StreamLine(int in_fd, int out_fd, std::unique_ptr<LineCodec> codec)
    : in_fd_(in_fd), out_fd_(out_fd), codec_(std::move(codec)) {
  open_up();
}

void StreamLine::open_up() {
  in_mode_.emplace(in_fd_);
  if (out_fd_ != in_fd_) out_mode_.emplace(out_fd_);
  epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = in_fd_;
  // A regular file cannot be watched; it is always ready and is read at each look.
  (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, in_fd_, &ev);
  codec_->start(out_);
  service();
}

StreamLine::~StreamLine() {
  if (!connected_) return;
  // Whatever the program handed over still goes, as on a real port; a stalled caller gets
  // a few seconds for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
  while (connected_ && queued() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_fd(out_fd_, true, static_cast<int>(left.count()))) break;
    flush();
  }
  if (owned_.valid() && connected_ && is_socket(owned_.get())) {
    // The end of our data first; input left unread would make the close a reset, and a reset
    // can cost the caller the last of what was sent.
    (void)::shutdown(owned_.get(), SHUT_WR);
    std::array<uint8_t, kReadChunk> buf{};
    for (int i = 0; i < kReadsPerLook; ++i) {
      if (read_some(in_fd_, buf).outcome != IoOutcome::Moved) break;
    }
  }
}

int StreamLine::wake_fd() const {
  waited_ = true;
  return connected_ && epoll_.valid() ? epoll_.get() : -1;
}

void StreamLine::take_due() {
  const auto now = std::chrono::steady_clock::now();
  if (waited_ || now - last_look_ >= kLookInterval) service();
}

void StreamLine::service() {
  last_look_ = std::chrono::steady_clock::now();
  waited_ = false;
  if (!connected_) return;
  fill();
  if (connected_) flush();
  if (connected_) watch_output(queued() > 0);
}

void StreamLine::fill() {
  std::array<uint8_t, kReadChunk> buf{};
  for (int i = 0; i < kReadsPerLook; ++i) {
    const IoResult r = read_some(in_fd_, buf);
    if (r.outcome == IoOutcome::WouldBlock) return;
    if (r.outcome == IoOutcome::Closed) {
      hang_up();
      return;
    }
    codec_->decode(std::span<const uint8_t>(buf.data(), r.bytes), in_, out_);
  }
}

void StreamLine::flush() {
  while (queued() > 0) {
    const auto* start = reinterpret_cast<const uint8_t*>(out_.data()) + out_sent_;
    const IoResult r = write_some(out_fd_, std::span<const uint8_t>(start, queued()));
    if (r.outcome == IoOutcome::Closed) {
      hang_up();
      return;
    }
    if (r.outcome == IoOutcome::WouldBlock || r.bytes == 0) break;
    out_sent_ += r.bytes;
  }
  if (out_sent_ == out_.size()) {
    out_.clear();
    out_sent_ = 0;
  } else if (out_sent_ >= kEagerFlushBytes && out_sent_ * 2 >= out_.size()) {
    out_.erase(0, out_sent_);
    out_sent_ = 0;
  }
}

void StreamLine::watch_output(bool on) {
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

void StreamLine::hang_up() {
  if (!connected_) return;
  connected_ = false;
  out_.clear();
  out_sent_ = 0;
  in_.clear();
  epoll_.reset();
  if (owned_.valid()) {
    (void)::shutdown(owned_.get(), SHUT_RDWR);
    in_mode_.reset();
    owned_.reset();
  }
}

std::optional<uint8_t> StreamLine::read() {
  take_due();
  if (in_.empty()) return std::nullopt;
  const uint8_t byte = in_.front();
  in_.pop_front();
  return byte;
}

void StreamLine::write(uint8_t byte) {
  if (!connected_) return;  // no caller to send to
  codec_->encode(byte, out_);
  // A stalled caller's queue is looked at on the usual beat, not at every byte.
  if (queued() >= kEagerFlushBytes && !watching_output_) {
    service();
  } else {
    take_due();
  }
  if (connected_ && queued() > 0) watch_output(true);
}

ModemStatus StreamLine::status() {
  take_due();
  return connected_ ? kConnected : ModemStatus{};
}

void StreamLine::set_dtr(bool on) {
  // Dropping DTR hangs up, as a modem does; a program that has not raised it yet (a driver
  // setting the port up) hangs up nobody. What was handed over goes first.
  if (dtr_ && !on && connected_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
    while (connected_ && queued() > 0 && std::chrono::steady_clock::now() < deadline) {
      if (!wait_fd(out_fd_, true, 100)) continue;
      flush();
    }
    hang_up();
  }
  dtr_ = on;
}

}  // namespace machine::host
