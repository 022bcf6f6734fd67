#include "machine/host/signal_watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace machine::host {
namespace {

// A signal arrives at any moment and on no object's behalf, so its handler can reach only
// these: lock-free atomics and write(2) on the self-pipe that wakes the machine's wait.
std::atomic<int> g_signal_pipe{-1};
std::atomic<uint32_t> g_pending_signals{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

extern "C" void on_run_signal(int signo) {
  const int saved_errno = errno;
  // The byte first, then the flag: whoever sees the flag will also find the byte to drain.
  if (const int fd = g_signal_pipe.load(); fd >= 0) {
    const auto byte = static_cast<char>(signo);
    (void)!::write(fd, &byte, 1);
  }
  g_pending_signals.fetch_or(1U << static_cast<unsigned>(signo));
  errno = saved_errno;
}

constexpr std::array<int, 5> kSignals{SIGHUP, SIGTERM, SIGINT, SIGWINCH, SIGPIPE};

bool has(uint32_t set, int signo) {
  return (set & (1U << static_cast<unsigned>(signo))) != 0;
}

}  // namespace

struct SignalWatcher::Saved {
  std::array<struct sigaction, kSignals.size()> actions{};
};

SignalWatcher::SignalWatcher(Options options) : options_(options) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("signals: pipe: ") + std::strerror(errno));
  }
  read_end_ = UniqueFd(fds[0]);
  write_end_ = UniqueFd(fds[1]);
  // A watcher made while another lives (runs inside a test) takes the signals over until it
  // goes.
  previous_pipe_ = g_signal_pipe.exchange(write_end_.get());
  g_pending_signals.store(0);
  saved_ = std::make_unique<Saved>();
  struct sigaction action {};
  action.sa_handler = on_run_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns and looks here
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    (void)::sigaction(kSignals.at(i), &action, &saved_->actions.at(i));
  }
}

SignalWatcher::~SignalWatcher() {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    (void)::sigaction(kSignals.at(i), &saved_->actions.at(i), nullptr);
  }
  g_signal_pipe.store(previous_pipe_);
}

int SignalWatcher::wake_fd() const {
  return read_end_.get();
}

void SignalWatcher::take() {
  if (g_pending_signals.load() == 0) return;
  const uint32_t got = g_pending_signals.exchange(0);
  std::array<char, 64> sink{};
  while (::read(read_end_.get(), sink.data(), sink.size()) > 0) {
  }
  if (has(got, SIGWINCH)) resized_ = true;
  if (has(got, SIGINT) && options_.interrupt_is_break) ++breaks_;
  if (end_signal_) return;
  for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
    if (!has(got, signo) || (signo == SIGINT && options_.interrupt_is_break)) continue;
    end_signal_ = signo;
    end_asked_at_ = std::chrono::steady_clock::now();
    return;
  }
}

std::optional<int> SignalWatcher::end_code() {
  take();
  if (!end_signal_) return std::nullopt;
  if (*end_signal_ == SIGHUP && options_.hangup_exit_code) return *options_.hangup_exit_code;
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
