#include "machine/host/stream_line.h"

#include <sys/socket.h>

#include <array>

namespace machine::host {
namespace {

// Output beyond this much goes out at once rather than at the next wait or look.
constexpr std::size_t kEagerFlushBytes = 16 * 1024;
constexpr std::size_t kReadChunk = 4096;
// A look's first read: most find a key or two, or nothing.
constexpr std::size_t kFirstRead = 256;
constexpr int kReadsPerLook = 16;
// How long a caller may take nothing of what is queued when the line closes.
constexpr std::chrono::milliseconds kDrainIdle{5000};

constexpr ModemStatus kConnected{true, true, true, false};

}  // namespace

StreamLine::StreamLine(UniqueFd connection, std::unique_ptr<LineCodec> codec, AtClose at_close)
    : owned_(std::move(connection)),
      at_close_(at_close),
      in_fd_(owned_.get()),
      out_fd_(owned_.get()),
      in_mode_(std::in_place, in_fd_),
      codec_(std::move(codec)),
      wake_(in_fd_, out_fd_) {
  terminal_.emplace(in_fd_);
  raw_ = codec_->passes_bytes_through();
  codec_->start(out_.tail());
  service();
}

StreamLine::StreamLine(int in_fd, int out_fd, std::unique_ptr<LineCodec> codec)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_mode_(std::in_place, in_fd_),
      codec_(std::move(codec)),
      wake_(in_fd_, out_fd_) {
  if (out_fd_ != in_fd_) out_mode_.emplace(out_fd_);
  terminal_.emplace(in_fd_);
  raw_ = codec_->passes_bytes_through();
  codec_->start(out_.tail());
  service();
}

StreamLine::~StreamLine() {
  if (!connected_) return;
  // A signal's end puts the terminal's settings back before anything waits.
  if (signals_ != nullptr && signals_->end_code() && terminal_) terminal_->restore_now();
  // Whatever the program handed over still goes, as on a real port, while the caller takes
  // it; one who takes nothing gets a few seconds.
  (void)out_.drain(out_fd_, DrainLimits{kDrainIdle, signals_});
  if (owned_.valid() && at_close_ == AtClose::EndConnection && is_socket(owned_.get())) {
    // The end of our data first; input left unread would make the close a reset, and a reset
    // can cost the caller the last of what was sent.
    (void)::shutdown(owned_.get(), SHUT_WR);
    std::array<uint8_t, kReadChunk> buf{};
    for (int i = 0; i < kReadsPerLook; ++i) {
      if (read_some(in_fd_, buf).outcome != IoOutcome::Moved) break;
    }
  }
}

void StreamLine::before_wait() {
  // Output the descriptor refused is sent again once the wait says it can go.
  if (connected_ && !wake_.watching_output()) flush();
}

void StreamLine::after_wait(bool woken) {
  if (woken) {
    service();
  } else {
    check_stall();
  }
}

int StreamLine::wake_fd() const {
  return connected_ ? wake_.fd() : -1;
}

void StreamLine::service() {
  if (!connected_) return;
  fill();
  if (connected_) flush();
}

void StreamLine::fill() {
  // The first read takes a little on the stack; only a burst that fills it brings in the
  // line's own buffer, so an idle line's looks keep the stack shallow and the heap small.
  std::array<uint8_t, kFirstRead> first{};
  std::span<uint8_t> buf(first);
  for (int i = 0; i < kReadsPerLook; ++i) {
    const IoResult r = read_some(in_fd_, buf);
    if (r.outcome == IoOutcome::WouldBlock) return;
    if (r.outcome == IoOutcome::Closed) {
      hang_up();
      return;
    }
    codec_->decode(buf.first(r.bytes), in_, out_.tail());
    // A short read took all there was: another would fail.
    if (r.bytes < buf.size()) return;
    buf = burst_buffer();
  }
}

std::span<uint8_t> StreamLine::burst_buffer() {
  if (!burst_buf_) burst_buf_ = std::make_unique_for_overwrite<uint8_t[]>(kReadChunk);
  return {burst_buf_.get(), kReadChunk};
}

void StreamLine::flush() {
  if (out_.flush(out_fd_) == IoOutcome::Closed) {
    hang_up();  // the caller is gone
    return;
  }
  check_stall();
  if (connected_) wake_.watch_output(!out_.empty());
}

void StreamLine::check_stall() {
  if (connected_ && out_.stalled_for(stall_limit_)) hang_up();
}

void StreamLine::hang_up() {
  if (!connected_) return;
  connected_ = false;
  out_.clear();
  in_.clear();
  wake_.close();
  if (owned_.valid()) {
    (void)::shutdown(owned_.get(), SHUT_RDWR);
    in_mode_.reset();
    owned_.reset();
  }
}

std::optional<uint8_t> StreamLine::read() {
  if (in_.empty()) return std::nullopt;
  const uint8_t byte = in_.front();
  in_.pop_front();
  return byte;
}

void StreamLine::write(uint8_t byte) {
  (void)append(byte);
}

LineDevice::SendOutcome StreamLine::send(uint8_t byte) {
  const bool worked = append(byte);
  return {has_room(), worked};
}

bool StreamLine::append(uint8_t byte) {
  if (!connected_) return false;  // no caller to send to
  if (raw_) {
    out_.tail().push_back(static_cast<char>(byte));
  } else {
    codec_->encode(byte, out_.tail());
  }
  // A caller who refused output is tried again when the wait says he takes more.
  if (queued() < kEagerFlushBytes || wake_.watching_output()) return false;
  flush();
  return true;
}

bool StreamLine::has_room() {
  return !connected_ || out_.has_room();
}

ModemStatus StreamLine::status() {
  return connected_ ? kConnected : ModemStatus{};
}

void StreamLine::set_dtr(bool on) {
  // Dropping DTR hangs up, as a modem does: what the descriptor takes now still goes, what a
  // slow caller has not taken goes with the call. A program that has not raised DTR yet (a
  // driver setting the port up) hangs up nobody.
  if (dtr_ && !on && connected_) {
    (void)out_.flush(out_fd_);
    hang_up();
  }
  dtr_ = on;
}

}  // namespace machine::host
