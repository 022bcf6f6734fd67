#pragma once
// Memory from the host, taken as a process that may sit idle for hours beside hundreds like it
// should take it.

#include <cstddef>
#include <cstdint>

namespace machine {

// Pages that start as zeros, aligned to the page, which cost nothing until they are written.
class ZeroedPages {
 public:
  // Throws std::bad_alloc when the system has none to give.
  explicit ZeroedPages(std::size_t bytes);
  ~ZeroedPages();
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  [[nodiscard]] uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// Gives the system back the pages of freed heap memory (what start-up used and let go), as a
// process does before it settles down to wait.
void give_back_freed_memory();

}  // namespace machine
