/*
 * Takes zero-filled private pages straight from the system and returns them, and asks the C heap
 * to release its spare memory.
 */
#include "machine/host_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <new>

namespace machine {

ZeroedPages::ZeroedPages(std::size_t bytes) : bytes_(bytes) {
  void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A length of zero ends here too, as mmap refuses it.
  if (at == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(at);
}

ZeroedPages::~ZeroedPages() {
  ::munmap(data_, bytes_);
}

void give_back_freed_memory() {
  ::malloc_trim(0);
}

}  // namespace machine
