#pragma once
// The sysop's console in the terminal, set up only once the run needs it: at the program's
// first wait, its first look at the keyboard, a bell, a hand-over of the terminal, or a screen
// it has been drawing for a while without waiting. A run that ends before that (its usage text,
// a refusal) never loads ncursesw nor enters the alternate screen: it leaves its last screen on
// the terminal's normal screen with the terminfo library alone, as a set-up console would.
//
// Until then the terminal is held as the set-up console holds it while no keys are wanted:
// nothing typed is echoed or taken (it stays for the next program), the interrupt key is
// Ctrl-Break through SIGINT, and the quit and suspend keys do nothing.
//
// When the terminal cannot be set up then (its type is unknown), the run goes on with the
// fall-back console.

#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "machine/console_backend.h"
#include "machine/host/signal_watcher.h"
#include "machine/host/terminal_console.h"

namespace machine::host {

struct DeferredTerminalOptions {
  // How the console names the program to the sysop ("NATTERBY").
  std::string program_name = "the program";
  SignalWatcher* signals = nullptr;
  // The console that serves instead when the terminal cannot be set up, given the message.
  std::function<std::unique_ptr<ConsoleBackend>(const std::string& why)> fall_back;
  // How long a program may draw without waiting before its screen is shown.
  std::chrono::milliseconds draw_after{250};
};

class DeferredTerminalConsole final : public ConsoleBackend {
 public:
  // Throws std::runtime_error, with a message for the sysop, when there is no terminal.
  explicit DeferredTerminalConsole(DeferredTerminalOptions options);
  ~DeferredTerminalConsole() override;
  DeferredTerminalConsole(const DeferredTerminalConsole&) = delete;
  DeferredTerminalConsole& operator=(const DeferredTerminalConsole&) = delete;

  // Whether the terminal has been set up (or the fall-back made).
  [[nodiscard]] bool opened() const { return inner_ != nullptr; }

  void present(const VideoView& view) override;
  [[nodiscard]] std::optional<KeyEvent> read_key() override;
  void take_input() override;
  void start_key_input() override;
  void key_asked() override;
  void set_read_ahead(bool allowed) override;
  [[nodiscard]] bool input_queued() const override;
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override;
  void bell() override;
  void suspend() override;
  void resume() override;
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override;
  void finish(const VideoView& last) override;

  void before_wait() override;
  void after_wait(bool woken) override;
  [[nodiscard]] int wake_fd() const override;

 private:
  void open();
  void hold_terminal();
  void release_terminal();
  // The SIGINTs that came before the terminal was set up, each a Ctrl-Break.
  void take_breaks();
  void leave_last_screen(const VideoView& last) const;

  DeferredTerminalOptions options_;
  ConsoleTerminal terminal_;  // before inner_: it outlives the console on it
  std::unique_ptr<ConsoleBackend> inner_;
  std::chrono::steady_clock::time_point made_;
  bool holding_ = false;
  termios shell_mode_{};  // the terminal's modes as the shell had them
  int breaks_ = 0;
  bool read_ahead_ = false;
  bool finished_ = false;
};

}  // namespace machine::host
