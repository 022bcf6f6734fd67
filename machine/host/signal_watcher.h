#pragma once
// The signals of one run, in every console and line mode. A BBS ends a door with SIGHUP, then
// SIGTERM, then SIGKILL a few seconds apart; someone at a shell may send SIGINT. The handlers
// only note the signal and wake the machine's host wait through a self-pipe; the machine then
// ends the program on its own flow, so the exit chain runs and every terminal and line gets
// its settings back.
//
//   SIGHUP, SIGTERM, SIGINT   the run ends: exit code 128 + the signal number, or 3 (carrier
//                             lost) for SIGHUP when the caller's line is the process's stdio
//   SIGINT                    Ctrl-Break instead, while the sysop's console is a terminal
//   SIGWINCH                  the sysop's terminal has a new size
//   SIGPIPE                   caught and dropped, so a write to a reader who has gone fails
//                             instead of ending the process (a handler, not SIG_IGN: a child
//                             program starts with the default again)
//
// The handlers are installed without SA_RESTART, so a blocking call returns EINTR and its
// caller can look here. A process has one watcher per run; a watcher made while another lives
// gets the signals until it goes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "machine/host/host_files.h"
#include "machine/wait_source.h"

namespace machine::host {

// Thrown where the host blocks before the machine runs (a listening line waiting for its
// caller) when a signal asked the run to end: the process ends with code.
struct RunEndRequested {
  int code = 0;
};

class SignalWatcher final : public WaitSource {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Options {
    // The sysop's console is a terminal, whose Ctrl-C a SIGINT stands for.
    bool interrupt_is_break = false;
    // The exit code of a hang-up: the caller's line's (line_modes.h) where that line is the
    // process's stdio, so that the hang-up is the caller's; else none, 128 + the signal's.
    std::optional<int> hangup_exit_code = std::nullopt;
  };

  // Throws std::runtime_error when the self-pipe cannot be made.
  explicit SignalWatcher(Options options);
  ~SignalWatcher() override;
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  [[nodiscard]] int wake_fd() const override;

  // Once a signal asked the run to end: the exit code it ends with. The first such signal
  // counts; later ones change nothing.
  [[nodiscard]] std::optional<int> end_code();
  // The signal that asked, to pass on to a child program.
  [[nodiscard]] std::optional<int> end_signal();
  // When the end was asked, on the host's monotonic clock.
  [[nodiscard]] std::optional<TimePoint> end_asked_at();
  // SIGINTs that stand for the sysop's Ctrl-Break, since the last call.
  [[nodiscard]] int take_breaks();
  // Whether a SIGWINCH came since the last call.
  [[nodiscard]] bool take_resize();
  // While a child program has the sysop's terminal, a SIGINT to the door is not the sysop's.
  void set_interrupt_is_break(bool on) { options_.interrupt_is_break = on; }

 private:
  struct Saved;
  // Takes what the handlers noted; no system call while nothing came.
  void take();

  Options options_;
  UniqueFd read_end_;
  UniqueFd write_end_;
  std::unique_ptr<Saved> saved_;  // the actions found, put back at the end
  int previous_pipe_ = -1;        // the watcher's before this one, if any
  std::optional<int> end_signal_;
  std::optional<TimePoint> end_asked_at_;
  int breaks_ = 0;
  bool resized_ = false;
};

}  // namespace machine::host
