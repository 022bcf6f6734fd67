#pragma once
// Bytes taken in the order they came. An empty queue holds no memory, so a port no line feeds
// costs nothing, and one that drains gives back what a burst made it take.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine::devices {

class ByteFifo {
 public:
  [[nodiscard]] bool empty() const { return head_ == bytes_.size(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size() - head_; }
  // The oldest byte; the queue must not be empty.
  [[nodiscard]] uint8_t front() const { return bytes_.at(head_); }
  void push_back(uint8_t byte) { bytes_.push_back(byte); }
  void pop_front() {
    ++head_;
    if (empty()) {
      clear();
    } else if (head_ >= kCompactAfter && head_ * 2 >= bytes_.size()) {
      // Taken bytes are dropped once they are most of the store: each byte moves at most once.
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  void clear() {
    if (bytes_.capacity() > kKeptCapacity) {
      std::vector<uint8_t>().swap(bytes_);
    } else {
      bytes_.clear();
    }
    head_ = 0;
  }

 private:
  static constexpr std::size_t kCompactAfter = 4096;
  static constexpr std::size_t kKeptCapacity = 4096;

  std::vector<uint8_t> bytes_;
  std::size_t head_ = 0;  // the oldest byte not yet taken
};

}  // namespace machine::devices
