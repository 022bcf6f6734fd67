#pragma once
// A console with no screen: keys come from a script, each at a machine time; the screen is
// only what video memory holds.

#include <deque>
#include <optional>
#include <vector>

#include "machine/console_backend.h"

namespace machine::host {

class ScriptedConsole : public ConsoleBackend {
 public:
  explicit ScriptedConsole(const Clock* clock = nullptr) : clock_(clock) {}
  void set_clock(const Clock* clock) override { clock_ = clock; }

  // The key word (scan code high, character low) arrives at machine time at.
  void add_key(Micros at, uint16_t code) { add({at, KeyEvent{KeyEvent::Kind::Key, code}}); }
  void add_break(Micros at) { add({at, KeyEvent{KeyEvent::Kind::CtrlBreak, 0}}); }

  void present(const VideoView& /*view*/) override { ++presents_; }
  std::optional<KeyEvent> read_key() override;
  [[nodiscard]] std::optional<Micros> next_event() const override;
  [[nodiscard]] bool input_queued() const override;
  [[nodiscard]] bool may_have_keys() const override;
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override;
  void bell() override { ++bells_; }
  void suspend() override { ++suspends_; }
  void resume() override { ++resumes_; }
  void finish(const VideoView& /*last*/) override { finished_ = true; }
  // Stands for the sysop's terminal in tests: the process's standard input, output and error
  // (the machine still keeps a caller's line from a child), unless a test gives another.
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override {
    return child_terminal_;
  }
  void set_child_terminal(std::optional<ChildTerminal> terminal) { child_terminal_ = terminal; }
  void door_status_changed(const DoorStatus& status, DoorEvent event) override {
    status_log_.push_back({status, event});
  }

  [[nodiscard]] int bells() const { return bells_; }
  [[nodiscard]] int suspends() const { return suspends_; }
  [[nodiscard]] int presents() const { return presents_; }  // one on every wait
  [[nodiscard]] bool finished() const { return finished_; }
  [[nodiscard]] std::size_t keys_left() const { return keys_.size(); }
  struct StatusChange {
    DoorStatus status;
    DoorEvent event;
  };
  // Every change of the door's status the machine passed on, in order.
  [[nodiscard]] const std::vector<StatusChange>& status_log() const { return status_log_; }

 private:
  struct Timed {
    Micros at;
    KeyEvent key;
  };
  void add(const Timed& key) {
    if (!keys_.empty() && key.at < keys_.back().at) in_time_order_ = false;
    keys_.push_back(key);
  }

  const Clock* clock_;
  std::deque<Timed> keys_;
  // Keys added in the order of their times: the first not yet due ends every search.
  bool in_time_order_ = true;
  int presents_ = 0;
  int bells_ = 0;
  int suspends_ = 0;
  int resumes_ = 0;
  bool finished_ = false;
  std::optional<ChildTerminal> child_terminal_ = ChildTerminal{0, 1, 2, -1};
  std::vector<StatusChange> status_log_;
};

}  // namespace machine::host
