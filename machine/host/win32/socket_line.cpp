// A caller's line on a socket: the socket's network events set one event the machine's wait
// watches (WSAEventSelect), so an idle line costs nothing. Output is gathered and goes in one
// send before each wait or once it passes a threshold; a slow caller never loses a byte, and
// the bound on what waits makes the line report no room.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>

#include "machine/host/win32/win32_handles.h"
#include "machine/host/win32/win32_lines.h"

namespace machine::host {
namespace {

// A soft bound: has_room() turns false at 65536 queued bytes, but append() still takes what is
// written past it, so the writer has to heed has_room().
constexpr std::size_t kBound = 64 * 1024;
constexpr std::size_t kEagerFlushBytes = 16 * 1024;
constexpr std::chrono::seconds kStallLimit{60};
constexpr std::chrono::milliseconds kDrainIdle{5000};
constexpr std::chrono::milliseconds kDrainAfterSignal{1000};
constexpr ModemStatus kConnected{true, true, true, false};

using SteadyClock = std::chrono::steady_clock;

// Input goes from the socket through the codec into in_, where read() takes it a byte at a time;
// output goes through the codec into out_, which flush() sends. Both directions move in service(),
// called from the constructor, look() and a woken after_wait(). Once connected_ is false it stays
// so, and the line neither reads nor sends again.
class SocketLine final : public LineDevice {
 public:
  // When a check here throws, the destructor does not run, so the socket is left open with whoever
  // passed it in.
  SocketLine(SOCKET s, std::unique_ptr<LineCodec> codec, LineClose at_close, SignalWatcher* signals)
      : socket_(s),
        at_close_(at_close),
        codec_(std::move(codec)),
        event_(win32::make_event()),
        signals_(signals) {
    int type = 0;
    int size = sizeof type;
    if (::getsockopt(socket_, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size) != 0) {
      const int error = ::WSAGetLastError();
      throw std::runtime_error(
          "handle " + std::to_string(static_cast<unsigned long long>(s)) +
          (error == WSAENOTSOCK
               ? " is not a socket in this process (WSAENOTSOCK)"
               : " cannot be used as a socket: " + win32::error_text(static_cast<DWORD>(error))));
    }
    // Non-blocking from here, the events waking the machine's wait.
    if (::WSAEventSelect(socket_, event_.get(), FD_READ | FD_WRITE | FD_CLOSE) != 0) {
      throw std::runtime_error("the socket's events cannot be watched: " +
                               win32::error_text(static_cast<DWORD>(::WSAGetLastError())));
    }
    // Output is already gathered into larger sends, so Nagle's algorithm would only add delay.
    const BOOL on = TRUE;
    (void)::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                       sizeof on);
    raw_ = codec_->passes_bytes_through();
    codec_->start(out_);
    service();
  }

  ~SocketLine() override {
    if (!connected_) return;
    drain();
    if (at_close_ == LineClose::EndConnection) {
      (void)::shutdown(socket_, SD_SEND);
      // Closing a socket with unread input can reset the connection and lose output still on its
      // way, so waiting input is read off first. The socket is still non-blocking, so this ends at
      // once when nothing is there, and after 16 reads at most.
      std::array<char, 4096> sink{};
      for (int i = 0; i < 16 && ::recv(socket_, sink.data(), sink.size(), 0) > 0; ++i) {
      }
      ::closesocket(socket_);
    } else {
      // The BBS keeps its socket as it gave it: events off, blocking again.
      (void)::WSAEventSelect(socket_, nullptr, 0);
      // Winsock refuses to make a socket blocking while WSAEventSelect is active on it, so the
      // events must go first.
      u_long blocking = 0;
      (void)::ioctlsocket(socket_, static_cast<long>(FIONBIO), &blocking);
    }
  }
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;

  std::optional<uint8_t> read() override {
    if (in_.empty()) return std::nullopt;
    const uint8_t b = in_.front();
    in_.pop_front();
    return b;
  }
  void write(uint8_t byte) override { (void)append(byte); }
  SendOutcome send(uint8_t byte) override {
    const bool worked = append(byte);
    return {has_room(), worked};
  }
  // A dead line reports room, so that a writer waiting for it is not held for good; append() then
  // drops the bytes.
  bool has_room() override { return !connected_ || queued() < kBound; }
  ModemStatus status() override { return connected_ ? kConnected : ModemStatus{}; }
  void look() override { service(); }
  void set_dtr(bool on) override {
    // Only a fall from on to off hangs up. dtr_ starts false, so a first set_dtr(false) leaves the
    // caller connected.
    if (dtr_ && !on && connected_) {
      flush();
      hang_up();
    }
    dtr_ = on;
  }
  void set_rts(bool /*on*/) override {}
  void set_break(bool /*on*/) override {}
  void configure(const LineSettings& /*settings*/) override {}
  [[nodiscard]] bool changes_only_at_host_work() const override { return true; }
  void before_wait() override {
    if (connected_ && !refused_) flush();
  }
  void after_wait(bool woken) override {
    if (!woken) {
      check_stall();
      return;
    }
    // The event is manual-reset. It is reset before the socket is read, so that data arriving
    // during service() sets it again and the next wait returns.
    WSANETWORKEVENTS events{};
    (void)::WSAEnumNetworkEvents(socket_, event_.get(), &events);  // resets the event
    if ((events.lNetworkEvents & FD_WRITE) != 0) refused_ = false;
    service();
    if (connected_ && (events.lNetworkEvents & FD_CLOSE) != 0) {
      fill();  // what came before the close is still the caller's
      hang_up();
    }
  }
  // wait_for_input() skips a negative value, so a dead line no longer takes part in the wait.
  [[nodiscard]] int wake_fd() const override {
    return connected_ ? win32::handle_as_wake(event_.get()) : -1;
  }

 private:
  [[nodiscard]] std::size_t queued() const { return out_.size() - sent_; }

  void service() {
    if (!connected_) return;
    fill();
    if (connected_) flush();
  }

  void fill() {
    // At most 16 reads of 4096 bytes, 64 KiB a call, so a fast sender cannot hold the machine
    // here. What is left is not forgotten: recv re-arms FD_READ, which sets the event again while
    // data remains.
    std::array<char, 4096> buf{};
    for (int i = 0; i < 16; ++i) {
      const int n = ::recv(socket_, buf.data(), static_cast<int>(buf.size()), 0);
      if (n == 0) {
        hang_up();
        return;
      }
      if (n < 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) hang_up();
        return;
      }
      // The codec is given out_ as well as in_; whatever it adds there leaves with the flush()
      // that follows in service().
      codec_->decode(
          std::span(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<std::size_t>(n)), in_,
          out_);
      if (static_cast<std::size_t>(n) < buf.size()) return;
    }
  }

  bool append(uint8_t byte) {
    if (!connected_) return false;
    if (raw_) {
      out_.push_back(static_cast<char>(byte));
    } else {
      codec_->encode(byte, out_);
    }
    // Below 16 KiB the bytes wait for before_wait(). While the socket refuses output, trying again
    // for each byte would be wasted work.
    if (queued() < kEagerFlushBytes || refused_) return false;
    flush();
    return true;
  }

  void flush() {
    while (connected_ && queued() > 0) {
      // The cap keeps the length within the int that send takes.
      const auto chunk = static_cast<int>(std::min<std::size_t>(queued(), 1 << 20));
      const int n = ::send(socket_, out_.data() + sent_, chunk, 0);
      if (n < 0) {
        if (::WSAGetLastError() == WSAEWOULDBLOCK) {
          refused_ = true;  // FD_WRITE tells when it takes more
          if (!waiting_since_) waiting_since_ = SteadyClock::now();
          check_stall();
          return;
        }
        hang_up();
        return;
      }
      // A partial send only moves sent_: with 10000 bytes queued and 6000 taken, out_ keeps its
      // size and queued() gives 4000. The buffer is emptied once all has gone.
      sent_ += static_cast<std::size_t>(n);
      // Any progress restarts the stall clock, so a slow caller is kept and only one that takes
      // nothing for 60 seconds is hung up.
      waiting_since_ = SteadyClock::now();
    }
    out_.clear();
    sent_ = 0;
    waiting_since_.reset();
  }

  void check_stall() {
    if (connected_ && waiting_since_ && queued() > 0 &&
        SteadyClock::now() - *waiting_since_ >= kStallLimit) {
      hang_up();
    }
  }

  // What is queued still goes while the caller takes it: within a few seconds of idle, or
  // a second once a signal asked the run to end.
  void drain() {
    // The limit counts from the last progress, not from the start: a caller that takes some bytes
    // every 4 seconds stays under the 5 second limit until the queue is empty.
    auto last = SteadyClock::now();
    while (connected_ && queued() > 0) {
      const std::size_t before = queued();
      flush();
      if (!connected_ || queued() == 0) break;
      if (queued() < before) last = SteadyClock::now();
      const bool ending = signals_ != nullptr && signals_->end_code().has_value();
      const auto limit = ending ? std::chrono::milliseconds(kDrainAfterSignal) : kDrainIdle;
      if (SteadyClock::now() - last >= limit) break;
      // The wait is cut into slices of 100 ms so that the limit is checked even when no event
      // comes; the signals' event lets an end request shorten it at once.
      HANDLE waits[2] = {
          event_.get(), signals_ != nullptr ? win32::wake_as_handle(signals_->wake_fd()) : nullptr};
      (void)::WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, 100);
      WSANETWORKEVENTS events{};
      (void)::WSAEnumNetworkEvents(socket_, event_.get(), &events);
      if ((events.lNetworkEvents & FD_CLOSE) != 0) hang_up();
    }
  }

  // Safe to call again: the first call clears connected_, which also makes the destructor return
  // early, so the socket is not closed twice. Unsent output is dropped.
  void hang_up() {
    if (!connected_) return;
    connected_ = false;
    out_.clear();
    sent_ = 0;
    in_.clear();
    if (at_close_ == LineClose::EndConnection) {
      (void)::shutdown(socket_, SD_BOTH);
      ::closesocket(socket_);
    }
  }

  // Declared first, so Winsock is started before the constructor's first socket call and released
  // after the other members are gone.
  WinsockUse winsock_;
  SOCKET socket_;
  LineClose at_close_;
  std::unique_ptr<LineCodec> codec_;
  win32::UniqueHandle event_;
  SignalWatcher* signals_;
  bool raw_ = false;
  bool connected_ = true;
  bool dtr_ = false;
  bool refused_ = false;  // the socket refused output; FD_WRITE says when it takes more
  std::deque<uint8_t> in_;
  std::string out_;
  std::size_t sent_ = 0;
  std::optional<SteadyClock::time_point> waiting_since_;
};

}  // namespace

WinsockUse::WinsockUse() {
  WSADATA data{};
  // Winsock counts its startups, and each one that succeeds needs its own WSACleanup; a failed one
  // must not be matched.
  started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockUse::~WinsockUse() {
  if (started_) ::WSACleanup();
}

std::unique_ptr<LineDevice> make_socket_line(SOCKET socket, std::unique_ptr<LineCodec> codec,
                                             LineClose at_close, SignalWatcher* signals) {
  return std::make_unique<SocketLine>(socket, std::move(codec), at_close, signals);
}

}  // namespace machine::host
