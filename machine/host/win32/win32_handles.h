#pragma once
// What the Windows back-ends share: an owned kernel handle, UTF-8 and UTF-16 text, and host
// paths. A host path is kept as the POSIX back-ends keep theirs, "/" first and "/" between
// names, with the drive as its first name ("/C:/BBS/DOOR32.SYS"), so that the machine's path
// code works on it as it is; the system calls get "C:\BBS\DOOR32.SYS".
//
// A wait source's wake_fd on Windows is a waitable handle's value: 64-bit Windows keeps
// handles within 32 bits so that they can be passed between 32- and 64-bit processes.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace machine::host::win32 {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A manual-reset event, unsignalled at first.
[[nodiscard]] UniqueHandle make_event();

// A handle as a wait source gives it, and back.
[[nodiscard]] inline int handle_as_wake(HANDLE h) {
  return h == nullptr ? -1 : static_cast<int>(reinterpret_cast<intptr_t>(h));
}
[[nodiscard]] inline HANDLE wake_as_handle(int wake) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(wake));
}

[[nodiscard]] std::wstring widen(std::string_view utf8);
[[nodiscard]] std::string narrow(std::wstring_view wide);

// "/C:/BBS" -> L"C:\BBS"; "/" (every drive) -> L"".
[[nodiscard]] std::wstring system_path(std::string_view host_path);
// L"C:\BBS" or "C:/BBS" -> "/C:/BBS"; a path with no drive is kept as it is.
[[nodiscard]] std::string host_path_of(std::wstring_view system);

// The last Windows error's text, one line.
[[nodiscard]] std::string error_text(DWORD error);

}  // namespace machine::host::win32
