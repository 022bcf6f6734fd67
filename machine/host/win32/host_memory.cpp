#include "machine/host_memory.h"

#include <malloc.h>
#include <windows.h>

#include <new>

namespace machine {

ZeroedPages::ZeroedPages(std::size_t bytes) : bytes_(bytes) {
  // Committed pages come zeroed and take memory only once touched.
  void* at = ::VirtualAlloc(nullptr, bytes_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (at == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint8_t*>(at);
}

ZeroedPages::~ZeroedPages() {
  ::VirtualFree(data_, 0, MEM_RELEASE);
}

void give_back_freed_memory() {
  ::_heapmin();
}

}  // namespace machine
