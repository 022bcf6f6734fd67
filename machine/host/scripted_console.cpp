#include "machine/host/scripted_console.h"

#include "machine/host/key_queue.h"

namespace machine::host {

std::optional<KeyEvent> ScriptedConsole::read_key() {
  if (keys_.empty()) return std::nullopt;
  // Only the front key is looked at, so a key due earlier but added later waits behind it.
  if (clock_ != nullptr && keys_.front().at > clock_->now()) return std::nullopt;
  const KeyEvent key = keys_.front().key;
  keys_.pop_front();
  return key;
}

std::optional<Micros> ScriptedConsole::next_event() const {
  // A key already due waits in the queue; only keys still to come are events.
  for (const auto& k : keys_) {
    if (clock_ == nullptr || k.at > clock_->now()) return k.at;
  }
  return std::nullopt;
}

std::optional<KeyEvent> ScriptedConsole::take_ahead(
    const std::function<bool(const KeyEvent&)>& wanted) {
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    if (clock_ != nullptr && it->at > clock_->now()) {
      // With keys added for 10, 30 and 20 and the clock at 20, the search must pass over 30 to
      // reach 20.
      if (in_time_order_) break;
      continue;
    }
    if (!may_go_ahead(it->key) || !wanted(it->key)) continue;
    const KeyEvent key = it->key;
    keys_.erase(it);
    return key;
  }
  return std::nullopt;
}

bool ScriptedConsole::may_have_keys() const {
  // Out of time order a key further back may be due before the first.
  if (keys_.empty()) return false;
  return !in_time_order_ || clock_ == nullptr || keys_.front().at <= clock_->now();
}

bool ScriptedConsole::input_queued() const {
  return !keys_.empty() && (clock_ == nullptr || keys_.front().at <= clock_->now());
}

}  // namespace machine::host
