/*
 * Loads a DLL by its UTF-8 name and looks up exports in it; a failed load and a missing export
 * both throw std::runtime_error naming the library. Destruction frees nothing, so addresses
 * already handed out stay usable.
 */
#include "machine/host/shared_library.h"

#include <windows.h>

#include <stdexcept>

#include "machine/host/win32/win32_handles.h"

namespace machine::host {

SharedLibrary::SharedLibrary(const char* soname) : soname_(soname) {
  handle_ = ::LoadLibraryW(win32::widen(soname).c_str());
  if (handle_ == nullptr) {
    throw std::runtime_error(soname_ + ": " + win32::error_text(::GetLastError()));
  }
}

SharedLibrary::~SharedLibrary() = default;  // kept loaded to the end of the process

void* SharedLibrary::address(const char* name) const {
  FARPROC f = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (f == nullptr) throw std::runtime_error(soname_ + " has no " + name);
  return reinterpret_cast<void*>(f);
}

}  // namespace machine::host
