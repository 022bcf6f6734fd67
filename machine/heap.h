#pragma once
// The program's heap: a region of real-mode memory handed out in 8-byte granules.
//
// Free blocks below the heap pointer sit on a free list; the space between the heap pointer and
// the heap end is free in one piece. Giving memory back to DOS moves the heap end down to the
// heap pointer, and taking it again moves it back.

#include <cstdint>
#include <map>
#include <optional>

#include "machine/far_ptr.h"

namespace machine {

class Heap {
 public:
  // The region [org, end) in linear addresses.
  Heap(uint32_t org_linear, uint32_t end_linear);

  // A block of size bytes (rounded up to 8), or nothing when no free piece is large enough.
  [[nodiscard]] std::optional<FarPtr> allocate(uint32_t size);
  void release(FarPtr block, uint32_t size);

  // A mark of the heap pointer, and giving back everything allocated above it.
  [[nodiscard]] uint32_t mark() const { return ptr_; }
  void release_to(uint32_t mark);

  [[nodiscard]] uint32_t mem_avail() const;  // all free bytes
  [[nodiscard]] uint32_t max_avail() const;  // the largest free piece

  [[nodiscard]] uint32_t org() const { return org_; }
  [[nodiscard]] uint32_t ptr() const { return ptr_; }
  [[nodiscard]] uint32_t end() const { return end_; }
  // The heap end may move between the heap pointer and the region's limit.
  void set_end(uint32_t end_linear);
  [[nodiscard]] uint32_t limit() const { return limit_; }

  static FarPtr to_far(uint32_t linear);

 private:
  static uint32_t granules(uint32_t size) { return (size + 7U) & ~7U; }
  void merge_top();

  uint32_t org_;
  uint32_t ptr_;
  uint32_t end_;
  uint32_t limit_;
  std::map<uint32_t, uint32_t> free_;  // linear start -> size, all below ptr_
};

}  // namespace machine
