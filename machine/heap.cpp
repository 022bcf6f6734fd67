/*
 * Serves a region of linear memory first-fit from an address-ordered map of free blocks, and from
 * the untouched space at ptr_ when no block is large enough. Releasing joins neighbours and then
 * lowers ptr_ over a free block that ends there, so free memory next to the top rejoins that
 * space. No size is stored with a block, so the caller must release with the size it allocated.
 */
#include "machine/heap.h"

#include <algorithm>
#include <stdexcept>

namespace machine {

Heap::Heap(uint32_t org_linear, uint32_t end_linear)
    : org_(org_linear), ptr_(org_linear), end_(end_linear), limit_(end_linear) {
  if (end_linear < org_linear) throw std::invalid_argument("heap end below its start");
}

FarPtr Heap::to_far(uint32_t linear) {
  // The offset is 0 to 15 and the rest goes into the segment: 0x12345 becomes 1234:0005.
  return FarPtr{static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 0xF)};
}

std::optional<FarPtr> Heap::allocate(uint32_t size) {
  // A request for zero bytes still takes one granule of 8, so each block has an address of its
  // own; release rounds the same way.
  const uint32_t need = granules(size == 0 ? 1 : size);
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < need) continue;
    const uint32_t at = it->first;
    const uint32_t rest = it->second - need;
    // The map is keyed by start, so a shortened block is a new entry: 8 bytes from 24 at 0x1000
    // leave 16 at 0x1008.
    free_.erase(it);
    if (rest > 0) free_.emplace(at + need, rest);
    return to_far(at);
  }
  if (end_ - ptr_ < need) return std::nullopt;
  const uint32_t at = ptr_;
  ptr_ += need;
  return to_far(at);
}

void Heap::release(FarPtr block, uint32_t size) {
  const uint32_t at = block.linear();
  const uint32_t len = granules(size == 0 ? 1 : size);
  if (at < org_ || at + len > ptr_) throw std::logic_error("heap block released twice or foreign");
  auto [it, inserted] = free_.emplace(at, len);
  if (!inserted) throw std::logic_error("heap block released twice");
  // Join with the neighbours on either side.
  if (auto next = std::next(it); next != free_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      free_.erase(it);
    }
  }
  merge_top();
}

void Heap::merge_top() {
  while (!free_.empty()) {
    auto last = std::prev(free_.end());
    if (last->first + last->second != ptr_) break;
    ptr_ = last->first;
    free_.erase(last);
  }
}

void Heap::release_to(uint32_t mark) {
  // A mark outside the used part is ignored.
  if (mark < org_ || mark > ptr_) return;
  ptr_ = mark;
  free_.erase(free_.lower_bound(mark), free_.end());
  merge_top();
}

uint32_t Heap::mem_avail() const {
  uint32_t total = end_ - ptr_;
  for (const auto& [at, len] : free_) total += len;
  return total;
}

uint32_t Heap::max_avail() const {
  uint32_t best = end_ - ptr_;
  for (const auto& [at, len] : free_) best = std::max(best, len);
  return best;
}

void Heap::set_end(uint32_t end_linear) {
  end_ = std::clamp(end_linear, ptr_, limit_);
}

}  // namespace machine
