// A caller's line on file handles: the process's standard input and output (pipes a BBS
// made), or a COM port. Windows cannot wait on a pipe, so a reader thread takes what comes
// and sets the event the machine's wait watches, and a writer thread moves the queue out:
// the machine's own thread never blocks on the line. Each call passes an OVERLAPPED, which
// works on a handle opened for overlapped I/O and on one that was not.
#include <windows.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "machine/host/line_factory.h"
#include "machine/host/win32/win32_handles.h"
#include "machine/host/win32/win32_lines.h"

namespace machine::host {
namespace {

constexpr std::size_t kBound = 64 * 1024;
// How often a port that cannot wait for its events (WaitCommEvent) is looked at.
constexpr DWORD kPortLookMs = 50;
// How long a read on a port the BBS handed over waits for a byte.
constexpr DWORD kHandedPortReadMs = 100;
constexpr std::chrono::milliseconds kDrainIdle{5000};

// One read or write, waited for on the thread that makes it.
bool move_bytes(HANDLE h, bool reading, void* data, DWORD size, DWORD& moved) {
  OVERLAPPED ov{};
  win32::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ov.hEvent = done.get();
  const BOOL ok =
      reading ? ::ReadFile(h, data, size, nullptr, &ov) : ::WriteFile(h, data, size, nullptr, &ov);
  if (ok == 0 && ::GetLastError() != ERROR_IO_PENDING) return false;
  return ::GetOverlappedResult(h, &ov, &moved, TRUE) != 0;
}

class HandleLine final : public LineDevice {
 public:
  HandleLine(HANDLE in, HANDLE out, bool port, bool owned, std::unique_ptr<LineCodec> codec)
      : in_(in),
        out_(out),
        port_(port),
        owned_(owned),
        codec_(std::move(codec)),
        event_(win32::make_event()) {
    if (port_) {
      COMMTIMEOUTS timeouts{};
      timeouts.ReadIntervalTimeout = MAXDWORD;
      if (owned_) {
        // A port of the door's own, opened for overlapped I/O: reads take what is there and
        // return at once, and the reader waits for the port's events.
        (void)::SetCommMask(in_, EV_RXCHAR | EV_RLSD | EV_CTS | EV_DSR | EV_RING | EV_ERR);
      } else {
        // The BBS's handle may have been opened without overlapped I/O, where a waiting
        // WaitCommEvent would hold the writer back: reads end this often with nothing, and the
        // writer goes in between.
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = kHandedPortReadMs;
      }
      (void)::SetCommTimeouts(in_, &timeouts);
      refresh_modem();
    }
    {
      const std::lock_guard lock(mutex_);
      codec_->start(pending_);
    }
    reader_ = std::thread([this] { read_loop(); });
    writer_ = std::thread([this] { write_loop(); });
  }

  ~HandleLine() override {
    {
      // What was handed over still goes while the caller takes it.
      std::unique_lock lock(mutex_);
      drained_.wait_for(lock, kDrainIdle, [this] { return pending_.empty() || lost_; });
      stopping_ = true;
    }
    wake_writer_.notify_all();
    writer_.join();
    stopping_reader_ = true;
    ::CancelIoEx(in_, nullptr);
    ::CancelSynchronousIo(reinterpret_cast<HANDLE>(reader_.native_handle()));
    reader_.join();
    if (owned_) {
      ::CloseHandle(in_);
      if (out_ != in_) ::CloseHandle(out_);
    }
  }
  HandleLine(const HandleLine&) = delete;
  HandleLine& operator=(const HandleLine&) = delete;

  std::optional<uint8_t> read() override {
    const std::lock_guard lock(mutex_);
    if (in_queue_.empty()) return std::nullopt;
    const uint8_t b = in_queue_.front();
    in_queue_.pop_front();
    return b;
  }
  void write(uint8_t byte) override {
    {
      const std::lock_guard lock(mutex_);
      if (lost_) return;
      codec_->encode(byte, pending_);
    }
    wake_writer_.notify_one();
  }
  bool has_room() override {
    const std::lock_guard lock(mutex_);
    return lost_ || pending_.size() < kBound;
  }
  ModemStatus status() override {
    const std::lock_guard lock(mutex_);
    if (lost_) return {};
    if (!port_) return {true, true, true, false};
    return modem_;
  }
  void set_dtr(bool on) override {
    if (port_) {
      (void)::EscapeCommFunction(in_, on ? SETDTR : CLRDTR);
    } else if (dtr_ && !on) {
      const std::lock_guard lock(mutex_);
      lost_ = true;  // a stdio caller is hung up by dropping DTR, as a modem is
    }
    dtr_ = on;
  }
  void set_rts(bool on) override {
    if (port_) (void)::EscapeCommFunction(in_, on ? SETRTS : CLRRTS);
  }
  void set_break(bool on) override {
    if (port_) (void)::EscapeCommFunction(in_, on ? SETBREAK : CLRBREAK);
  }
  void configure(const LineSettings& s) override {
    if (!port_ || keep_setup_) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (::GetCommState(in_, &dcb) == 0) return;
    dcb.BaudRate = s.bits_per_second;
    dcb.ByteSize = s.data_bits;
    dcb.Parity = s.parity == 'E'   ? EVENPARITY
                 : s.parity == 'O' ? ODDPARITY
                 : s.parity == 'M' ? MARKPARITY
                 : s.parity == 'S' ? SPACEPARITY
                                   : NOPARITY;
    dcb.StopBits = s.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    (void)::SetCommState(in_, &dcb);
  }
  [[nodiscard]] int wake_fd() const override { return win32::handle_as_wake(event_.get()); }
  // The machine looks at what came from here on; bytes the UART has no room for yet wait
  // without waking it again.
  void after_wait(bool woken) override {
    if (!woken) return;
    const std::lock_guard lock(mutex_);
    ::ResetEvent(event_.get());
  }

  void keep_setup(bool keep) { keep_setup_ = keep; }

 private:
  void refresh_modem() {
    DWORD bits = 0;
    // A port with no modem lines (a virtual port, a pseudo-terminal under Wine) counts as
    // carrier, CTS and DSR always on, as on Linux.
    if (::GetCommModemStatus(in_, &bits) == 0) bits = MS_RLSD_ON | MS_CTS_ON | MS_DSR_ON;
    const ModemStatus now{(bits & MS_RLSD_ON) != 0, (bits & MS_CTS_ON) != 0,
                          (bits & MS_DSR_ON) != 0, (bits & MS_RING_ON) != 0};
    const std::lock_guard lock(mutex_);
    if (now != modem_) ::SetEvent(event_.get());
    modem_ = now;
  }

  void read_loop() {
    std::array<uint8_t, 4096> buf{};
    while (!stopping_reader_) {
      DWORD got = 0;
      const bool ok = move_bytes(in_, true, buf.data(), static_cast<DWORD>(buf.size()), got);
      if (stopping_reader_) return;
      if (ok && got == 0 && port_ && owned_) {
        wait_for_port();
        continue;
      }
      if (!ok || (got == 0 && !port_)) {
        const std::lock_guard lock(mutex_);
        lost_ = true;  // end of the pipe: the caller is gone
        ::SetEvent(event_.get());
        drained_.notify_all();
        return;
      }
      if (port_) refresh_modem();
      if (got == 0) continue;
      const std::lock_guard lock(mutex_);
      codec_->decode(std::span(buf.data(), got), in_queue_, pending_);
      ::SetEvent(event_.get());
    }
  }

  // Waits until the port has bytes or a modem line changed, then looks at the lines.
  void wait_for_port() {
    DWORD what = 0;
    OVERLAPPED ov{};
    const win32::UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ov.hEvent = done.get();
    DWORD moved = 0;
    if (::WaitCommEvent(in_, &what, &ov) == 0 &&
        (::GetLastError() != ERROR_IO_PENDING ||
         ::GetOverlappedResult(in_, &ov, &moved, TRUE) == 0)) {
      // A port that cannot tell its events is looked at now and then.
      ::Sleep(kPortLookMs);
    }
    refresh_modem();
  }

  void write_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_writer_.wait(lock, [this] { return stopping_ || (!pending_.empty() && !lost_); });
      if (lost_ || (stopping_ && pending_.empty())) {
        drained_.notify_all();
        return;
      }
      std::string chunk;
      chunk.swap(pending_);
      lock.unlock();
      std::size_t done = 0;
      bool ok = true;
      while (ok && done < chunk.size()) {
        DWORD moved = 0;
        ok = move_bytes(out_, false, chunk.data() + done, static_cast<DWORD>(chunk.size() - done),
                        moved);
        done += moved;
      }
      lock.lock();
      if (!ok) {
        lost_ = true;
        ::SetEvent(event_.get());
      }
      if (pending_.empty()) drained_.notify_all();
    }
  }

  HANDLE in_;
  HANDLE out_;
  bool port_;
  bool owned_;
  bool keep_setup_ = false;
  bool dtr_ = false;
  std::unique_ptr<LineCodec> codec_;
  win32::UniqueHandle event_;
  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable drained_;
  std::deque<uint8_t> in_queue_;  // guarded by mutex_
  std::string pending_;           // guarded by mutex_
  ModemStatus modem_{};           // guarded by mutex_
  bool lost_ = false;             // guarded by mutex_
  bool stopping_ = false;         // guarded by mutex_
  std::atomic<bool> stopping_reader_{false};
  std::thread reader_;
  std::thread writer_;
};

bool is_com_port(HANDLE h) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetCommState(h, &dcb) != 0;
}

}  // namespace

std::unique_ptr<LineDevice> make_com_line(HANDLE port, bool owned, bool keep_setup) {
  if (!is_com_port(port)) {
    if (owned) ::CloseHandle(port);
    throw std::runtime_error("the handle is not a COM port (GetFileType, GetCommState)");
  }
  auto line = std::make_unique<HandleLine>(port, port, true, owned, make_raw_codec());
  line->keep_setup(keep_setup);
  return line;
}

std::unique_ptr<LineDevice> make_stdio_line(std::unique_ptr<LineCodec> codec) {
  return std::make_unique<HandleLine>(::GetStdHandle(STD_INPUT_HANDLE),
                                      ::GetStdHandle(STD_OUTPUT_HANDLE), false, false,
                                      std::move(codec));
}

}  // namespace machine::host
