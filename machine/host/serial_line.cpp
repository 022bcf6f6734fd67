#include "machine/host/serial_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>

#include "machine/host/line_io.h"

namespace machine::host {
namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(1);
constexpr std::size_t kEagerFlushBytes = 4096;
constexpr int kDrainTimeoutMs = 5000;

struct Speed {
  uint32_t bps;
  speed_t code;
};
constexpr std::array<Speed, 17> kSpeeds{{
    {50, B50},       {75, B75},       {110, B110},     {150, B150},     {300, B300},
    {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800},
}};

// The nearest speed the device knows at or below bps (the lowest for less).
speed_t speed_code(uint32_t bps) {
  speed_t code = kSpeeds.front().code;
  for (const Speed& s : kSpeeds) {
    if (s.bps <= bps) code = s.code;
  }
  return code;
}

tcflag_t size_flag(uint8_t data_bits) {
  switch (data_bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

class SerialLine final : public LineDevice {
 public:
  explicit SerialLine(UniqueFd device) : fd_(std::move(device)) {
    if (::tcgetattr(fd_.get(), &saved_) != 0) {
      throw std::runtime_error(std::string("not a serial device: ") + std::strerror(errno));
    }
    termios t = saved_;
    ::cfmakeraw(&t);
    // Carrier is read from DCD here, so the driver itself ignores it; closing never hangs up.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    (void)::tcsetattr(fd_.get(), TCSANOW, &t);
    look();
  }
  ~SerialLine() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainTimeoutMs);
    while (open_ && queued() > 0 && std::chrono::steady_clock::now() < deadline) {
      if (wait_fd(fd_.get(), true, 100)) flush();
    }
    termios t = saved_;
    t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    (void)::tcsetattr(fd_.get(), TCSADRAIN, &t);
  }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  std::optional<uint8_t> read() override {
    take_due();
    if (in_.empty()) return std::nullopt;
    const uint8_t b = in_.front();
    in_.pop_front();
    return b;
  }

  void write(uint8_t byte) override {
    if (!open_) return;
    // A byte into an idle line goes at once (the wait watches only for input); behind a
    // stalled one it waits for the next look.
    const bool idle = queued() == 0;
    out_.push_back(static_cast<char>(byte));
    if (idle || (queued() >= kEagerFlushBytes && !stalled_)) {
      flush();
    } else {
      take_due();
    }
  }

  ModemStatus status() override {
    take_due();
    return status_;
  }

  void set_dtr(bool on) override { modem_bit(TIOCM_DTR, on); }
  void set_rts(bool on) override { modem_bit(TIOCM_RTS, on); }
  void set_break(bool on) override {
    if (::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) != 0 && on) (void)::tcsendbreak(fd_.get(), 0);
  }

  void configure(const LineSettings& s) override {
    if (s.bits_per_second == 0) return;
    termios t{};
    if (::tcgetattr(fd_.get(), &t) != 0) return;
    (void)::cfsetispeed(&t, speed_code(s.bits_per_second));
    (void)::cfsetospeed(&t, speed_code(s.bits_per_second));
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= size_flag(s.data_bits);
    if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (s.parity) {
      case 'E': t.c_cflag |= PARENB; break;
      case 'O': t.c_cflag |= PARENB | PARODD; break;
      case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 'S': t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    (void)::tcsetattr(fd_.get(), TCSADRAIN, &t);
  }

  int wake_fd() const override {
    waited_ = true;
    return open_ ? fd_.get() : -1;
  }

 private:
  [[nodiscard]] std::size_t queued() const { return out_.size() - out_sent_; }

  void take_due() {
    if (waited_ || std::chrono::steady_clock::now() - last_look_ >= kLookInterval) look();
  }

  void look() {
    last_look_ = std::chrono::steady_clock::now();
    waited_ = false;
    if (!open_) return;
    std::array<uint8_t, 4096> buf{};
    for (int i = 0; i < 16; ++i) {
      const IoResult r = read_some(fd_.get(), buf);
      if (r.outcome == IoOutcome::WouldBlock) break;
      if (r.outcome == IoOutcome::Closed) {
        lost();
        return;
      }
      in_.insert(in_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.bytes));
    }
    flush();
    read_modem();
  }

  void flush() {
    while (open_ && queued() > 0) {
      const auto* start = reinterpret_cast<const uint8_t*>(out_.data()) + out_sent_;
      const IoResult r = write_some(fd_.get(), std::span<const uint8_t>(start, queued()));
      if (r.outcome == IoOutcome::Closed) {
        lost();
        return;
      }
      if (r.outcome == IoOutcome::WouldBlock || r.bytes == 0) break;
      out_sent_ += r.bytes;
    }
    stalled_ = queued() > 0;
    if (!stalled_) {
      out_.clear();
      out_sent_ = 0;
    } else if (out_sent_ >= kEagerFlushBytes && out_sent_ * 2 >= out_.size()) {
      out_.erase(0, out_sent_);
      out_sent_ = 0;
    }
  }

  void read_modem() {
    int bits = 0;
    if (!modem_lines_ || ::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
      modem_lines_ = false;
      status_ = ModemStatus{true, true, true, false};
      return;
    }
    status_ = ModemStatus{(bits & TIOCM_CAR) != 0, (bits & TIOCM_CTS) != 0,
                          (bits & TIOCM_DSR) != 0, (bits & TIOCM_RNG) != 0};
  }

  void modem_bit(int bit, bool on) {
    if (modem_lines_) (void)::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  void lost() {
    open_ = false;
    status_ = ModemStatus{};
    out_.clear();
    out_sent_ = 0;
  }

  UniqueFd fd_;
  NonBlockingMode mode_{fd_.get()};
  termios saved_{};
  bool open_ = true;
  bool modem_lines_ = true;
  bool stalled_ = false;
  ModemStatus status_{};
  std::deque<uint8_t> in_;
  std::string out_;
  std::size_t out_sent_ = 0;
  std::chrono::steady_clock::time_point last_look_{};
  mutable bool waited_ = false;
};

}  // namespace

std::unique_ptr<LineDevice> make_serial_line(UniqueFd device) {
  return std::make_unique<SerialLine>(std::move(device));
}

std::unique_ptr<LineDevice> open_serial_line(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return make_serial_line(std::move(fd));
}

}  // namespace machine::host
