#pragma once
// Keys a console back-end holds for the machine, oldest first. An extended key or Ctrl-Break
// can be taken ahead of the keys before it without looking at every key: a sysop's paste may
// queue a hundred thousand.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "machine/console_backend.h"

namespace machine::host {

// Extended keys (character 0 or E0h) and Ctrl-Break: the only keys that may go ahead.
[[nodiscard]] bool may_go_ahead(const KeyEvent& key);

// Each key costs its four bytes and no more: a paste of 128 Ki keys holds half a megabyte.
class KeyQueue {
 public:
  void push(const KeyEvent& key);
  std::optional<KeyEvent> pop();
  [[nodiscard]] bool empty() const { return all_.size() == taken_.size(); }
  [[nodiscard]] std::size_t size() const { return all_.size() - taken_.size(); }
  // The oldest key that may go ahead and that wanted accepts, taken out of its place.
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted);

 private:
  // Keys are numbered in the order they came; the front of all_ is number popped_.
  struct Numbered {
    uint64_t number = 0;
    KeyEvent key;
  };

  std::deque<KeyEvent> all_;
  std::deque<Numbered> ahead_;   // the keys of all_ that may go ahead, in order
  std::vector<uint64_t> taken_;  // numbers of keys of all_ already taken ahead (few)
  uint64_t popped_ = 0;
};

}  // namespace machine::host
