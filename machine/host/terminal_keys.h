#pragma once
// Turns the bytes a terminal sends for its keys into PC key words (scan code high, character
// low), as the BIOS would have them from a PC keyboard.
//
// A byte-at-a-time state machine with no I/O and no clock: the caller feeds what the terminal
// sent and, when nothing more came within the escape timeout while a sequence is held, says so
// with expire(), which makes a lone Esc a key and ESC + key an Alt combination.
//
// Understood: xterm's CSI and SS3 cursor and function keys with modifiers (ESC [ 1;5A,
// ESC O P, ESC [ 15;2~), the vt220 and linux console forms (ESC [ 11~, ESC [ [ A, ESC [ 1~),
// ESC + key for Alt, the control characters, DEL and BS as Backspace, Ctrl-C as Ctrl-Break,
// and UTF-8 for the characters of code page 437. Anything else is dropped whole.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "machine/console_backend.h"
#include "machine/host/key_queue.h"

namespace machine::host {

class TerminalKeyDecoder {
 public:
  void feed(uint8_t byte);
  // The escape timeout passed with a sequence unfinished: take what is held as it stands.
  void expire();
  // Bytes of an unfinished sequence are held, waiting for the rest or for expire().
  [[nodiscard]] bool holding() const { return state_ != State::Ground; }
  // The next decoded key, oldest first.
  std::optional<KeyEvent> next();
  [[nodiscard]] bool ready() const { return !out_.empty(); }
  // Takes the oldest decoded extended key or Ctrl-Break that wanted accepts, ahead of the
  // keys before it.
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) {
    return out_.take_ahead(wanted);
  }

 private:
  enum class State { Ground, Esc, Csi, LinuxFn, Ss3, Utf8 };

  void ground(uint8_t byte);
  void finish_csi(uint8_t final_byte);
  void finish_ss3(uint8_t final_byte);
  void key(uint16_t code);
  void reset() {
    state_ = State::Ground;
    held_.clear();
  }

  State state_ = State::Ground;
  std::string held_;        // parameter bytes of a sequence, or the bytes of a UTF-8 character
  char32_t utf8_code_ = 0;  // the character being collected
  int utf8_left_ = 0;       // continuation bytes still to come
  KeyQueue out_;
};

}  // namespace machine::host
