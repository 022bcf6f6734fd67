#include "machine/host/key_queue.h"

#include <algorithm>

namespace machine::host {

bool may_go_ahead(const KeyEvent& key) {
  if (key.kind == KeyEvent::Kind::CtrlBreak) return true;
  const auto ch = static_cast<uint8_t>(key.code & 0xFF);
  return ch == 0x00 || ch == 0xE0;
}

void KeyQueue::push(const KeyEvent& key) {
  const Entry e{next_seq_++, key};
  all_.push_back(e);
  if (may_go_ahead(key)) ahead_.push_back(e);
}

std::optional<KeyEvent> KeyQueue::pop() {
  while (!all_.empty()) {
    const Entry e = all_.front();
    all_.pop_front();
    if (const auto it = std::find(taken_.begin(), taken_.end(), e.seq); it != taken_.end()) {
      taken_.erase(it);
      continue;
    }
    if (!ahead_.empty() && ahead_.front().seq == e.seq) ahead_.pop_front();
    return e.key;
  }
  return std::nullopt;
}

std::optional<KeyEvent> KeyQueue::take_ahead(const std::function<bool(const KeyEvent&)>& wanted) {
  for (auto it = ahead_.begin(); it != ahead_.end(); ++it) {
    if (!wanted(it->key)) continue;
    const Entry e = *it;
    ahead_.erase(it);
    taken_.push_back(e.seq);
    return e.key;
  }
  return std::nullopt;
}

}  // namespace machine::host
