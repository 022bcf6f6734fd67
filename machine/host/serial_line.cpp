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
#include <vector>

#include "machine/host/line_codec.h"
#include "machine/host/line_io.h"
#include "machine/host/line_output.h"

namespace machine::host {
namespace {

// Output beyond this much goes out at once rather than at the next wait or look.
constexpr std::size_t kEagerFlushBytes = 16 * 1024;
constexpr std::chrono::milliseconds kDrainIdle{5000};
// A device that has taken nothing of what waits for this long has lost its caller.
constexpr std::chrono::seconds kStallLimit{60};

struct Speed {
  uint32_t bps;
  speed_t code;
};
constexpr std::array<Speed, 17> kSpeeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {150, B150},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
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
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    default:
      return CS8;
  }
}

class SerialLine final : public LineDevice {
 public:
  SerialLine(UniqueFd device, SerialSetup setup, SignalWatcher* signals)
      : fd_(std::move(device)), setup_(setup), wake_(fd_.get(), fd_.get()), signals_(signals) {
    if (::tcgetattr(fd_.get(), &saved_) != 0) {
      throw std::runtime_error(std::string("not a serial device: ") + std::strerror(errno));
    }
    termios t = saved_;
    ::cfmakeraw(&t);
    if (setup_ == SerialSetup::KeepTheBbsSettings) {
      // Speed, framing, flow control and the hang-up rule stay as the BBS set them.
      t.c_cflag = saved_.c_cflag | CREAD;
    } else {
      // Carrier is read from DCD here, so the driver itself ignores it; closing never hangs up.
      t.c_cflag |= CLOCAL | CREAD;
      t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    (void)::tcsetattr(fd_.get(), TCSANOW, &t);
    look();
  }
  ~SerialLine() override {
    if (open_) (void)out_.drain(fd_.get(), DrainLimits{kDrainIdle, signals_});
    termios t = saved_;
    // A device the door opened itself must not hang up as it closes; one the BBS handed over
    // gets exactly its settings back (the BBS's own descriptor keeps it open).
    if (setup_ == SerialSetup::TheDoorsOwn) t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    // After a signal nothing waits for the device; a signal during the wait ends it too.
    const bool signalled = signals_ != nullptr && signals_->end_code();
    if (signalled || ::tcsetattr(fd_.get(), TCSADRAIN, &t) != 0) {
      (void)::tcsetattr(fd_.get(), TCSANOW, &t);
    }
  }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  std::optional<uint8_t> read() override {
    if (in_.empty()) return std::nullopt;
    const uint8_t b = in_.front();
    in_.pop_front();
    return b;
  }

  void write(uint8_t byte) override {
    if (!open_) return;
    out_.tail().push_back(static_cast<char>(byte));
    // A device that refused output is tried again when the wait says it takes more.
    if (out_.size() >= kEagerFlushBytes && !wake_.watching_output()) flush();
  }

  bool has_room() override { return !open_ || out_.has_room(); }

  ModemStatus status() override { return status_; }

  void set_dtr(bool on) override {
    // The modem drops the call, and what it has not sent yet goes with it.
    if (!on && open_) {
      out_.clear();
      (void)::tcflush(fd_.get(), TCOFLUSH);
      wake_.watch_output(false);
    }
    modem_bit(TIOCM_DTR, on);
  }
  void set_rts(bool on) override { modem_bit(TIOCM_RTS, on); }
  void set_break(bool on) override {
    if (::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) != 0 && on) (void)::tcsendbreak(fd_.get(), 0);
  }

  void configure(const LineSettings& s) override {
    if (s.bits_per_second == 0 || setup_ == SerialSetup::KeepTheBbsSettings) return;
    termios t{};
    if (::tcgetattr(fd_.get(), &t) != 0) return;
    (void)::cfsetispeed(&t, speed_code(s.bits_per_second));
    (void)::cfsetospeed(&t, speed_code(s.bits_per_second));
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= size_flag(s.data_bits);
    if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
    switch (s.parity) {
      case 'E':
        t.c_cflag |= PARENB;
        break;
      case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
      case 'M':
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
      case 'S':
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
    (void)::tcsetattr(fd_.get(), TCSADRAIN, &t);
  }

  void look() override {
    if (!open_) return;
    fill();
    if (open_) flush();
    if (open_) read_modem();
  }
  void before_wait() override {
    // Output the device refused is sent again once the wait says it can go.
    if (open_ && !wake_.watching_output()) flush();
  }
  void after_wait(bool woken) override {
    if (woken) {
      look();
      return;
    }
    // The modem's lines wake no wait: carrier is looked at after every one.
    if (open_) read_modem();
    if (open_ && out_.stalled_for(kStallLimit)) lost();
  }
  int wake_fd() const override { return open_ ? wake_.fd() : -1; }
  bool changes_only_at_host_work() const override { return true; }
  std::vector<int> descriptors() const override { return {fd_.get()}; }

 private:
  void fill() {
    std::array<uint8_t, 4096> buf{};
    for (int i = 0; i < 16; ++i) {
      const IoResult r = read_some(fd_.get(), buf);
      if (r.outcome == IoOutcome::WouldBlock) break;
      if (r.outcome == IoOutcome::Closed) {
        lost();
        return;
      }
      for (std::size_t at = 0; at < r.bytes; ++at) {
        if (enter_.take(buf.at(at))) in_.push_back(buf.at(at));
      }
      // A short read took all there was: another would fail.
      if (r.bytes < buf.size()) break;
    }
  }

  void flush() {
    if (out_.flush(fd_.get()) == IoOutcome::Closed || out_.stalled_for(kStallLimit)) {
      lost();
      return;
    }
    wake_.watch_output(!out_.empty());
  }

  void read_modem() {
    int bits = 0;
    if (!modem_lines_ || ::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
      modem_lines_ = false;
      status_ = ModemStatus{true, true, true, false};
      return;
    }
    status_ = ModemStatus{(bits & TIOCM_CAR) != 0, (bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                          (bits & TIOCM_RNG) != 0};
  }

  void modem_bit(int bit, bool on) {
    if (modem_lines_) (void)::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit);
  }

  void lost() {
    open_ = false;
    status_ = ModemStatus{};
    out_.clear();
    wake_.close();
  }

  UniqueFd fd_;
  SerialSetup setup_;
  NonBlockingMode mode_{fd_.get()};
  LineWake wake_;
  termios saved_{};
  SignalWatcher* signals_;
  bool open_ = true;
  bool modem_lines_ = true;
  TelnetEnter enter_;  // a caller behind a telnet-to-serial bridge sends Enter as CR NUL
  ModemStatus status_{};
  std::deque<uint8_t> in_;
  OutputQueue out_;
};

}  // namespace

std::unique_ptr<LineDevice> make_serial_line(UniqueFd device, SerialSetup setup,
                                             SignalWatcher* signals) {
  return std::make_unique<SerialLine>(std::move(device), setup, signals);
}

std::unique_ptr<LineDevice> open_serial_line(const std::string& path, SignalWatcher* signals) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return make_serial_line(std::move(fd), SerialSetup::TheDoorsOwn, signals);
}

}  // namespace machine::host
