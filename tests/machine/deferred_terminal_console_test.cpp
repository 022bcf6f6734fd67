// The sysop's console in a terminal: set up only at the run's first need, the terminal held
// meanwhile as a waiting console holds it, and a Ctrl-C before then still a Ctrl-Break.

#include "machine/host/deferred_terminal_console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "machine/host/headless_console.h"

namespace machine::host {
namespace {

// Runs body in a child whose standard input and output are a new pseudo-terminal, its
// controlling terminal, reading all it writes there; the child's exit code (0: all held).
int in_a_terminal(const std::function<int()>& body) {
  int master = -1;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return -1;
  if (pid == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    // The child leaves at once with the body's result, so it never returns into the test program's
    // own run and none of that program's exit handlers run twice.
    std::_Exit(body());
  }
  std::array<char, 4096> buf{};
  // The output has to be drained before waiting for the child: one that filled the terminal's
  // buffer would block in its write and never exit. The read stops giving bytes once the child's
  // side is closed.
  while (::read(master, buf.data(), buf.size()) > 0) {
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, so signal 11 gives 139, apart from the
  // small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<uint8_t> blank_screen() {
  // Each cell is a character and then its attribute, 4000 bytes for the 80 by 25 cells that the
  // pseudo-terminal is sized for too.
  std::vector<uint8_t> cells(80 * 25 * 2);
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = 0x07;
  }
  return cells;
}

DeferredTerminalOptions options_without_fall_back() {
  DeferredTerminalOptions options;
  options.fall_back = [](const std::string&) -> std::unique_ptr<ConsoleBackend> {
    // A failed expectation in the child would not reach the parent's results, so an unwanted
    // fall-back shows as exit code 90. _Exit does not return, so no console has to be made.
    std::_Exit(90);  // the terminal is known: it must set up
  };
  return options;
}

TEST(DeferredTerminalConsole, SetsTheTerminalUpAtTheRunsFirstNeedOnly) {
  const std::vector<std::pair<const char*, std::function<void(DeferredTerminalConsole&)>>> needs{
      {"the first wait", [](DeferredTerminalConsole& c) { c.before_wait(); }},
      {"the first look at the keyboard", [](DeferredTerminalConsole& c) { c.start_key_input(); }},
      {"a bell", [](DeferredTerminalConsole& c) { c.bell(); }},
      {"a hand-over of the terminal",
       [](DeferredTerminalConsole& c) {
         c.suspend();
         c.resume();
       }},
  };
  for (const auto& each : needs) {
    SCOPED_TRACE(each.first);
    const auto& need = each.second;
    // For the same reason each check in a body returns a number of its own, and the parent's
    // failure message then tells which one did not hold.
    EXPECT_EQ(in_a_terminal([&need] {
                const std::vector<uint8_t> cells = blank_screen();
                const VideoView view{.cells = cells};
                DeferredTerminalConsole console(options_without_fall_back());
                // Drawing, the keys' queue and the child's terminal need no set-up.
                console.present(view);
                console.take_input();
                if (console.read_key() || console.input_queued()) return 1;
                // The terminal can be offered to a child program before anything is set up, and
                // asking for it must not count as a need.
                if (!console.child_terminal()) return 2;
                if (console.opened()) return 3;
                need(console);
                if (!console.opened() || console.wake_fd() < 0) return 4;
                console.finish(view);
                return 0;
              }),
              0);
  }
}

TEST(DeferredTerminalConsole, AProgramDrawingAWhileWithoutWaitingIsShown) {
  EXPECT_EQ(in_a_terminal([] {
              const std::vector<uint8_t> cells = blank_screen();
              const VideoView view{.cells = cells};
              DeferredTerminalOptions options = options_without_fall_back();
              // With no delay, the first present already counts as drawing for long enough, so the
              // test does not have to wait.
              options.draw_after = std::chrono::milliseconds{0};
              DeferredTerminalConsole console(std::move(options));
              console.present(view);
              if (!console.opened()) return 1;
              console.finish(view);
              return 0;
            }),
            0);
}

TEST(DeferredTerminalConsole, HoldsTheTerminalUntilSetUpAndGivesItBackAsItWas) {
  EXPECT_EQ(in_a_terminal([] {
              // The shell's settings have to be read before the console exists, because its
              // constructor already changes the terminal.
              termios shell{};
              ::tcgetattr(STDIN_FILENO, &shell);
              const std::vector<uint8_t> cells = blank_screen();
              const VideoView view{.cells = cells};
              {
                DeferredTerminalConsole console(options_without_fall_back());
                termios held{};
                ::tcgetattr(STDIN_FILENO, &held);
                // Nothing echoed; the quit and suspend keys do nothing; lines as the shell's.
                if ((held.c_lflag & ECHO) != 0) return 1;
                if (held.c_cc[VQUIT] != _POSIX_VDISABLE || held.c_cc[VSUSP] != _POSIX_VDISABLE) {
                  return 2;
                }
                // ISIG has to stay as the shell had it, since it is what turns a Ctrl-C into
                // SIGINT while the console waits.
                if ((held.c_lflag & (ICANON | ISIG)) != (shell.c_lflag & (ICANON | ISIG))) return 3;
                console.finish(view);
                // Read while the console still lives, so it is finish that must give the terminal
                // back, not the destructor. That has to work although nothing was ever set up.
                termios after{};
                ::tcgetattr(STDIN_FILENO, &after);
                if (after.c_lflag != shell.c_lflag || after.c_cc[VQUIT] != shell.c_cc[VQUIT]) {
                  return 4;
                }
                if (console.opened()) return 5;
              }
              return 0;
            }),
            0);
}

TEST(DeferredTerminalConsole, ACtrlCBeforeTheSetUpIsACtrlBreakAndSetsNothingUp) {
  EXPECT_EQ(in_a_terminal([] {
              // The watcher has to exist before the signal is raised, or SIGINT's default action
              // would end the child. One signal gives one key: the second read must find nothing.
              SignalWatcher signals(SignalWatcher::Options{.interrupt_is_break = true});
              DeferredTerminalOptions options = options_without_fall_back();
              options.signals = &signals;
              DeferredTerminalConsole console(std::move(options));
              ::raise(SIGINT);
              const auto key = console.read_key();
              if (!key || key->kind != KeyEvent::Kind::CtrlBreak) return 1;
              if (console.read_key()) return 2;
              if (console.opened()) return 3;
              return 0;
            }),
            0);
}

TEST(DeferredTerminalConsole, AnUnknownTerminalFallsBackWhenFirstNeeded) {
  EXPECT_EQ(in_a_terminal([] {
              ::setenv("TERM", "no-such-terminal", 1);
              // why is declared before the console, so the string that the fall-back writes to
              // outlives it.
              std::string why;
              DeferredTerminalOptions options;
              options.fall_back = [&why](const std::string& message) {
                why = message;
                return make_headless_console({}, HeadlessOptions{});
              };
              DeferredTerminalConsole console(std::move(options));
              console.start_key_input();
              // opened() is true although the terminal could not be set up: the fall-back console
              // now serves, and it has no terminal to offer a child.
              if (!console.opened() || console.child_terminal()) return 1;
              return why.find("\"no-such-terminal\" is not known") != std::string::npos ? 0 : 2;
            }),
            0);
}

}  // namespace
}  // namespace machine::host
