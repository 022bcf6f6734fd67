#pragma once
// A Debian shared library loaded when the run first needs it (the sound card's, the terminal's,
// telnet's), and the functions taken from it: a run that never needs one never loads it, and
// starts without mapping, relocating or initialising it.
//
// Each library is kept loaded to the end of the process once loaded (a library may leave
// threads or exit handlers behind); the handle is released with its owner.

#include <string>

namespace machine::host {

class SharedLibrary {
 public:
  // Loads the library by its soname; throws std::runtime_error saying why when it cannot.
  explicit SharedLibrary(const char* soname);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The function or variable of that name, of the type the library's header gives it; throws
  // std::runtime_error when the library has none.
  template <typename Fn>
  [[nodiscard]] Fn* function(const char* name) const {
    return reinterpret_cast<Fn*>(address(name));
  }
  template <typename T>
  [[nodiscard]] T* variable(const char* name) const {
    return static_cast<T*>(address(name));
  }

 private:
  [[nodiscard]] void* address(const char* name) const;

  void* handle_ = nullptr;
  std::string soname_;
};

}  // namespace machine::host

// A member of a library's table: the function `name` as the library's header declares it,
// taken from the SharedLibrary member `library` declared before it. The second `name` is the
// member's own name, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define NATTERBY_LIBRARY_FUNCTION(library, name) \
  decltype(&::name) name = (library).function<decltype(::name)>(#name)
// NOLINTEND(bugprone-macro-parentheses)
