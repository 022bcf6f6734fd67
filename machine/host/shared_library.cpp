/*
 * Wraps dlopen, dlsym and dlclose, turning a library that cannot be loaded or a name that cannot
 * be found into an exception naming the library.
 */
#include "machine/host/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace machine::host {

SharedLibrary::SharedLibrary(const char* soname)
    : handle_(::dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE)), soname_(soname) {
  // Throwing here means the destructor never runs, so dlclose is not given a null handle.
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error(soname_ + " cannot be loaded" + (why != nullptr ? ": " : "") +
                             (why != nullptr ? why : ""));
  }
}

SharedLibrary::~SharedLibrary() {
  ::dlclose(handle_);
}

void* SharedLibrary::address(const char* name) const {
  ::dlerror();
  void* at = ::dlsym(handle_, name);
  if (at == nullptr) throw std::runtime_error(soname_ + " has no " + name);
  return at;
}

}  // namespace machine::host
