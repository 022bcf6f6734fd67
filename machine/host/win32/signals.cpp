// The run's signals on Windows: the console's control events stand for the POSIX signals, so
// that a run ends as it does there, through the exit chain and with the same codes.
//
//   CTRL_C_EVENT, CTRL_BREAK_EVENT   SIGINT: Ctrl-Break while the sysop's console is this
//                                    console, else the run ends (130)
//   CTRL_CLOSE_EVENT                 SIGHUP: the console's window closed (129, or 3 when the
//                                    caller's line is the process's stdio)
//   CTRL_LOGOFF_EVENT, _SHUTDOWN_    SIGTERM (143)
//
// Windows runs the handler on a thread of its own and ends the process when the handler
// returns from a close, logoff or shutdown: the handler waits there (within the few seconds
// Windows gives) until the run has ended.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

#include "machine/host/signal_watcher.h"
#include "machine/host/win32/win32_handles.h"

namespace machine::host {
namespace {

constexpr int kHangUp = 1;
constexpr int kInterrupt = 2;
constexpr int kTerminate = 15;

// The handler's thread reaches only these lock-free atomics and the events they hold.
std::atomic<HANDLE> g_wake{nullptr};
std::atomic<HANDLE> g_ended{nullptr};
std::atomic<uint32_t> g_pending{0};
static_assert(std::atomic<HANDLE>::is_always_lock_free);

// Windows gives a console's processes five seconds for a close.
constexpr DWORD kEndWaitMs = 4500;

BOOL WINAPI on_console_event(DWORD event) {
  int signo = 0;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      signo = kInterrupt;
      break;
    case CTRL_CLOSE_EVENT:
      signo = kHangUp;
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signo = kTerminate;
      break;
    default:
      return FALSE;
  }
  g_pending.fetch_or(1U << static_cast<unsigned>(signo));
  if (HANDLE wake = g_wake.load(); wake != nullptr) ::SetEvent(wake);
  if (signo != kInterrupt) {
    if (HANDLE ended = g_ended.load(); ended != nullptr) ::WaitForSingleObject(ended, kEndWaitMs);
  }
  return TRUE;
}

bool has(uint32_t set, int signo) {
  return (set & (1U << static_cast<unsigned>(signo))) != 0;
}

}  // namespace

struct SignalWatcher::Saved {
  win32::UniqueHandle wake;
  win32::UniqueHandle ended;
  HANDLE previous_ended = nullptr;
};

SignalWatcher::SignalWatcher(Options options) : options_(options) {
  saved_ = std::make_unique<Saved>();
  saved_->wake = win32::make_event();
  saved_->ended = win32::make_event();
  if (!saved_->wake.valid() || !saved_->ended.valid()) {
    throw std::runtime_error("signals: no event: " + win32::error_text(::GetLastError()));
  }
  previous_pipe_ = win32::handle_as_wake(g_wake.exchange(saved_->wake.get()));
  saved_->previous_ended = g_ended.exchange(saved_->ended.get());
  g_pending.store(0);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

SignalWatcher::~SignalWatcher() {
  ::SetEvent(saved_->ended.get());
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
  g_wake.store(previous_pipe_ < 0 ? nullptr : win32::wake_as_handle(previous_pipe_));
  g_ended.store(saved_->previous_ended);
}

int SignalWatcher::wake_fd() const {
  return win32::handle_as_wake(saved_->wake.get());
}

void SignalWatcher::take() {
  if (g_pending.load() == 0) return;
  ::ResetEvent(saved_->wake.get());  // before the exchange: a later event sets it again
  const uint32_t got = g_pending.exchange(0);
  if (has(got, kInterrupt) && options_.interrupt_is_break) ++breaks_;
  if (end_signal_) return;
  for (const int signo : {kTerminate, kHangUp, kInterrupt}) {
    if (!has(got, signo) || (signo == kInterrupt && options_.interrupt_is_break)) continue;
    end_signal_ = signo;
    end_asked_at_ = std::chrono::steady_clock::now();
    return;
  }
}

std::optional<int> SignalWatcher::end_code() {
  take();
  if (!end_signal_) return std::nullopt;
  if (*end_signal_ == kHangUp && options_.hangup_exit_code) return *options_.hangup_exit_code;
  return 128 + *end_signal_;
}

std::optional<int> SignalWatcher::end_signal() {
  take();
  return end_signal_;
}

std::optional<SignalWatcher::TimePoint> SignalWatcher::end_asked_at() {
  take();
  return end_asked_at_;
}

int SignalWatcher::take_breaks() {
  take();
  const int n = breaks_;
  breaks_ = 0;
  return n;
}

bool SignalWatcher::take_resize() {
  take();
  const bool r = resized_;
  resized_ = false;
  return r;
}

}  // namespace machine::host
