#include "machine/host/scripted_console.h"

namespace machine::host {

std::optional<KeyEvent> ScriptedConsole::read_key() {
  if (keys_.empty()) return std::nullopt;
  if (clock_ != nullptr && keys_.front().at > clock_->now()) return std::nullopt;
  const KeyEvent key = keys_.front().key;
  keys_.pop_front();
  return key;
}

std::optional<Micros> ScriptedConsole::next_event() const {
  if (keys_.empty()) return std::nullopt;
  return keys_.front().at;
}

}  // namespace machine::host
