/*
 * Keeps keys in arrival order while a few may leave early: push numbers the keys that may go
 * ahead, take_ahead notes such a number as taken, and pop later drops the key still standing under
 * it.
 */
#include "machine/host/key_queue.h"

#include <algorithm>

namespace machine::host {

static_assert(sizeof(KeyEvent) == 4, "a queued key costs four bytes");

bool may_go_ahead(const KeyEvent& key) {
  if (key.kind == KeyEvent::Kind::CtrlBreak) return true;
  const auto ch = static_cast<uint8_t>(key.code & 0xFF);
  return ch == 0x00 || ch == 0xE0;
}

void KeyQueue::push(const KeyEvent& key) {
  // The number has to be worked out before the key joins all_: with 5 keys popped and 3 held, the
  // new one is number 8.
  if (may_go_ahead(key)) ahead_.push_back(Numbered{popped_ + all_.size(), key});
  all_.push_back(key);
}

std::optional<KeyEvent> KeyQueue::pop() {
  while (!all_.empty()) {
    const uint64_t number = popped_++;
    const KeyEvent key = all_.front();
    all_.pop_front();
    if (const auto it = std::find(taken_.begin(), taken_.end(), number); it != taken_.end()) {
      taken_.erase(it);
      continue;
    }
    if (!ahead_.empty() && ahead_.front().number == number) ahead_.pop_front();
    return key;
  }
  return std::nullopt;
}

std::optional<KeyEvent> KeyQueue::take_ahead(const std::function<bool(const KeyEvent&)>& wanted) {
  for (auto it = ahead_.begin(); it != ahead_.end(); ++it) {
    if (!wanted(it->key)) continue;
    const Numbered taken = *it;
    ahead_.erase(it);
    taken_.push_back(taken.number);
    return taken.key;
  }
  return std::nullopt;
}

}  // namespace machine::host
