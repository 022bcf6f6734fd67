#pragma once
// The sysop's screen and keyboard on the host.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "machine/door_status.h"
#include "machine/wait_source.h"

namespace machine {

// What the screen shows: text cells (character, attribute) row by row, and the cursor.
struct VideoView {
  std::span<const uint8_t> cells;
  int columns = 80;
  int rows = 25;
  int cursor_column = 0;           // from 0
  int cursor_row = 0;              // from 0
  uint16_t cursor_shape = 0x0607;  // high byte start line, low byte end line; bit 13 hides
  bool monochrome = false;
};

// Where a child program's standard input, output and error go while it runs: descriptors of
// the sysop's terminal, -1 for /dev/null.
struct ChildTerminal {
  int input = -1;
  int output = -1;
  int error = -1;
  // The terminal whose foreground the child's process group takes while it runs, when the
  // program holds that foreground; -1 for none.
  int foreground = -1;
  // The child starts a session of its own with its standard input as its controlling
  // terminal (a pseudo-terminal the console made for it), so that the terminal's hang-up,
  // Ctrl-C and job control are the child's.
  bool own_session = false;
};

// A key as the BIOS keyboard buffer holds it: scan code in the high byte, character in the low.
// Extended keys have character 0 (or 0xE0).
struct KeyEvent {
  enum class Kind : uint8_t { Key, CtrlBreak };
  Kind kind = Kind::Key;
  uint16_t code = 0;
};

class ConsoleBackend : public WaitSource, public DoorStatusWatcher {
 public:
  // Draws the screen if it differs from what is shown.
  virtual void present(const VideoView& view) = 0;
  // The next key the sysop pressed, without waiting.
  [[nodiscard]] virtual std::optional<KeyEvent> read_key() = 0;
  // Takes what the host has for the console into the back-end's own queue, so that keys the
  // keyboard buffer has no room for yet wait there and a readable terminal does not keep
  // waking the machine.
  virtual void take_input() {}
  // The program tests or reads the keyboard for the first time. A back-end on a terminal takes
  // nothing from it before this, so keys typed for the next program stay there.
  virtual void start_key_input() {}
  // The program asks for a key and its keyboard buffer is empty. A back-end that reads its
  // terminal only when asked takes one key's bytes now, if the terminal has them, so that what
  // the program never asks for stays in the terminal for the next program.
  virtual void key_asked() {}
  // The program has keys that go ahead of keys typed before them (priority keys): a back-end
  // that reads only when asked may then read a paste's backlog ahead to find them.
  virtual void set_read_ahead(bool /*allowed*/) {}
  // Keys are queued here and can be read now.
  [[nodiscard]] virtual bool input_queued() const { return false; }
  // Whether read_key or take_ahead may give a key now: false only where the back-end knows
  // at a glance that neither would, so that the keyboard need not ask.
  [[nodiscard]] virtual bool may_have_keys() const { return true; }
  // Takes the first extended key or Ctrl-Break queued now that wanted accepts, ahead of the
  // keys before it (the sysop's priority keys and Ctrl-Break jump a long paste); wanted is
  // asked of no other key.
  virtual std::optional<KeyEvent> take_ahead(
      const std::function<bool(const KeyEvent&)>& /*wanted*/) {
    return std::nullopt;
  }
  virtual void bell() = 0;
  // Hands the terminal to another program, and takes it back.
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // The terminal a child program may use while it runs; none where the sysop has no
  // terminal here (a child then runs on /dev/null).
  [[nodiscard]] virtual std::optional<ChildTerminal> child_terminal() const { return std::nullopt; }
  // The program has ended: restore the terminal and leave the last screen's text readable.
  virtual void finish(const VideoView& last) = 0;
  // The door's status changed (host link); a console that shows it to a sysop elsewhere
  // takes it from here.
  void door_status_changed(const DoorStatus& /*status*/, DoorEvent /*event*/) override {}
};

}  // namespace machine
