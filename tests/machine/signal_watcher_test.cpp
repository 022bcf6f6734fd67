// The run's signals: what each one asks of the run, the wake it gives the machine's wait, the
// machine ending the program on its own flow with the program's part first, and the drain
// that a signal cuts short.

#include "machine/host/signal_watcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/line_output.h"
#include "machine/host/process_runner.h"
#include "machine/host/scripted_console.h"
#include "machine/line_modes.h"
#include "machine/machine.h"
#include "testing/test_machine.h"

namespace machine::host {
namespace {

using Clock = std::chrono::steady_clock;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

struct SignalCase {
  int signo = 0;
  SignalWatcher::Options options;
  std::optional<int> end_code;
  int breaks = 0;
  bool resized = false;
};

TEST(SignalWatcher, EachSignalAsksWhatItMeansHere) {
  const SignalCase cases[] = {
      {SIGTERM, {}, 128 + SIGTERM, 0, false},
      {SIGHUP, {}, 128 + SIGHUP, 0, false},
      {SIGHUP, {.hangup_exit_code = kHangupLineLost}, 3, 0, false},  // the caller's stdio hung up
      {SIGINT, {}, 128 + SIGINT, 0, false},
      // On a line whose hang-up is a lost carrier, the BBS's own signals keep their codes.
      {SIGTERM, {.hangup_exit_code = kHangupLineLost}, 128 + SIGTERM, 0, false},
      {SIGINT, {.hangup_exit_code = kHangupLineLost}, 128 + SIGINT, 0, false},
      {SIGINT, {.interrupt_is_break = true}, std::nullopt, 1, false},  // the sysop's Ctrl-C
      {SIGWINCH, {}, std::nullopt, 0, true},
      {SIGPIPE, {}, std::nullopt, 0, false},  // and the process is still here
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.signo);
    SignalWatcher watcher(c.options);
    EXPECT_FALSE(readable(watcher.wake_fd()));
    ASSERT_EQ(std::raise(c.signo), 0);
    EXPECT_TRUE(readable(watcher.wake_fd()));  // the machine's wait wakes
    EXPECT_EQ(watcher.end_code(), c.end_code);
    EXPECT_EQ(watcher.end_asked_at().has_value(), c.end_code.has_value());
    EXPECT_EQ(watcher.take_breaks(), c.breaks);
    EXPECT_EQ(watcher.take_resize(), c.resized);
    EXPECT_FALSE(readable(watcher.wake_fd()));
  }
}

TEST(SignalWatcher, TheFirstEndCountsAndTheHandlersGoWithTheWatcher) {
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  {
    SignalWatcher watcher({});
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_EQ(watcher.end_code(), 128 + SIGHUP);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(watcher.end_code(), 128 + SIGHUP);
    EXPECT_EQ(watcher.end_signal(), SIGHUP);
    watcher.set_interrupt_is_break(true);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(watcher.take_breaks(), 1);
  }
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A machine on a virtual clock whose signals are watched.
struct WatchedMachine {
  WatchedMachine(SignalWatcher::Options options = {}) {
    HostBackends host;
    host.signals = std::make_unique<SignalWatcher>(options);
    signals = host.signals.get();
    host.console = std::make_unique<ScriptedConsole>();
    m = std::make_unique<Machine>(rig::default_test_config(), std::move(host));
  }
  SignalWatcher* signals;
  std::unique_ptr<Machine> m;
};

TEST(SignalEnd, TheProgramsPartRunsThenTheExitChainAndTheCodeIsTheSignals) {
  WatchedMachine w;
  Machine& m = *w.m;
  std::vector<std::string> order;
  const int code = m.run([&] {
    m.exit_chain().push([&] { order.push_back("exit chain"); });
    m.set_end_request_handler(
        m.install_handler([&](Regs& r) { order.push_back("handler " + std::to_string(r.ax)); }));
    ASSERT_EQ(std::raise(SIGTERM), 0);
    m.delay_ms(1000);  // a wait notices
    order.push_back("went on");
  });
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_EQ(order, (std::vector<std::string>{"handler 143", "exit chain"}));
  EXPECT_LT(m.now(), Micros{1'000'000});
}

// A console that asks the watcher for a new size as it draws, as the terminal console does;
// the signal comes while it draws before a wait.
class ResizeAskingConsole : public ScriptedConsole {
 public:
  void present(const VideoView& view) override {
    if (signal_next && signals != nullptr) {
      signal_next = false;
      (void)std::raise(SIGTERM);
      (void)signals->take_resize();  // reads the signal's wake
    }
    ScriptedConsole::present(view);
  }
  bool signal_next = false;
  SignalWatcher* signals = nullptr;
};

// The wake a signal gave was read by the console just before the machine waits: the wait
// still ends the program with the signal's code instead of sleeping through it.
TEST(SignalEnd, ASignalTheConsoleTookInStillEndsTheNextWait) {
  HostBackends host;
  host.signals = std::make_unique<SignalWatcher>(SignalWatcher::Options{});
  auto console = std::make_unique<ResizeAskingConsole>();
  ResizeAskingConsole& drawn = *console;
  drawn.signals = host.signals.get();
  host.console = std::move(console);
  Machine m(rig::default_test_config(), std::move(host));
  const int code = m.run([&] {
    drawn.signal_next = true;
    m.delay_ms(1000);
  });
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_LT(m.now(), Micros{1'000'000});
}

TEST(SignalEnd, ASignalAfterTheProgramEndedStillGivesItsCode) {
  WatchedMachine w({.hangup_exit_code = kHangupLineLost});
  EXPECT_EQ(w.m->run([] {}), 0);
  ASSERT_EQ(std::raise(SIGHUP), 0);
  EXPECT_EQ(w.m->close_host(0), 3);
}

TEST(SignalEnd, ASignalCutsTheDrainOfAStalledCallerToASecond) {
  std::array<int, 2> fds{};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
  const UniqueFd door_end(fds[0]);
  const UniqueFd caller_end(fds[1]);
  const NonBlockingMode nonblocking(door_end.get());
  OutputQueue queue;
  queue.tail().assign(1'000'000, 'x');  // more than the system holds for the caller
  SignalWatcher watcher({});
  ASSERT_EQ(std::raise(SIGTERM), 0);
  const auto start = Clock::now();
  EXPECT_FALSE(queue.drain(door_end.get(), DrainLimits{std::chrono::seconds(60), &watcher}));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

// A child that ignores the signal (an interactive shell ignores SIGTERM and SIGINT) is not
// waited for long: it has its grace, then its process group is killed.
TEST(SignalEnd, AChildIsPassedTheSignalAndKilledWhenItWillNotEnd) {
  struct Case {
    const char* script;
    int exit_code;
  };
  for (const Case& c : {Case{"sleep 30", 128 + SIGTERM},
                        Case{"trap '' TERM; sleep 30 & wait; sleep 30", 128 + SIGKILL}}) {
    SCOPED_TRACE(c.script);
    SignalWatcher watcher({});
    std::thread later([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)::kill(::getpid(), SIGTERM);
    });
    const auto start = Clock::now();
    const ProcessResult result = run_process("/bin/sh", {"-c", c.script}, {}, "", {}, &watcher);
    const auto took = Clock::now() - start;
    later.join();
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(watcher.end_code(), 128 + SIGTERM);
  }
}

}  // namespace
}  // namespace machine::host
