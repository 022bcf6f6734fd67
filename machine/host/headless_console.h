#pragma once
// A console with no screen: nothing is drawn, keys come from a script, and when the program
// ends the last screen's text can be written to a descriptor.
//
// The key script is text:
//   - a plain character is typed as it is: "abc"; UTF-8 characters of code page 437 ("é",
//     "░") as their code page byte. Line ends in the script are skipped, so a script file may
//     be broken into lines; use {ENTER} for the Enter key.
//   - a key name in braces, case-insensitive: {ENTER} {ESC} {TAB} {BS} {SPACE} {UP} {DOWN}
//     {LEFT} {RIGHT} {HOME} {END} {PGUP} {PGDN} {INS} {DEL} {F1}..{F12}; {SHIFT-F1},
//     {CTRL-F1}, {ALT-F1} and likewise up to F12; {CTRL-A}..{CTRL-Z}; {ALT-A}..{ALT-Z} and
//     {ALT-0}..{ALT-9}; {BREAK} for Ctrl-Break; {LBRACE} and {RBRACE} for the braces;
//     {KEY 3B00} for any key word in hexadecimal (scan code high, character low).
//   - {WAIT n}: the keys after it arrive n milliseconds of machine time after those before it.
// Example: "abc{ENTER}{WAIT 500}{F1}{ESC}".

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/console_backend.h"
#include "machine/host/key_queue.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

struct ScriptedKey {
  Micros at{0};  // machine time from start-up
  KeyEvent key;
};

// The keys of a script; throws std::invalid_argument naming what it does not understand.
std::vector<ScriptedKey> parse_key_script(std::string_view script);

struct HeadlessOptions {
  // Whether finish() writes the last screen's text, and where to.
  bool print_last_screen = true;
  int text_fd = 2;
  // The run's signals: a reader who takes nothing holds that write only until one asks for
  // the end.
  SignalWatcher* signals = nullptr;
};

class HeadlessConsole final : public ConsoleBackend {
 public:
  explicit HeadlessConsole(std::string_view script = {}, HeadlessOptions options = {});

  // The machine's clock, for the keys' times; until it is set, time is counted on the host's
  // monotonic clock from when the console was made.
  void set_clock(const Clock* clock) override { clock_ = clock; }

  void present(const VideoView& /*view*/) override {}
  std::optional<KeyEvent> read_key() override;
  [[nodiscard]] std::optional<Micros> next_event() const override;
  [[nodiscard]] bool input_queued() const override;
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override;
  void bell() override { ++bells_; }
  void suspend() override {}
  void resume() override {}
  void finish(const VideoView& last) override;

  [[nodiscard]] int bells() const { return bells_; }
  [[nodiscard]] std::size_t keys_left() const { return keys_.size() - next_ + queue_.size(); }

 private:
  [[nodiscard]] Micros now() const;
  // Moves the keys that are due into the queue.
  void arrive();

  std::vector<ScriptedKey> keys_;
  std::size_t next_ = 0;  // the first key not yet due
  KeyQueue queue_;        // due and not yet read
  HeadlessOptions options_;
  const Clock* clock_ = nullptr;
  std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
  int bells_ = 0;
  bool finished_ = false;
};

std::unique_ptr<HeadlessConsole> make_headless_console(std::string_view script = {},
                                                       HeadlessOptions options = {});
// The script from a file; throws std::runtime_error when the file cannot be read.
std::unique_ptr<HeadlessConsole> make_headless_console_from_file(const std::string& path,
                                                                 HeadlessOptions options = {});

}  // namespace machine::host
