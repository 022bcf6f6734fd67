#pragma once
// A test's folder as the machine's settings name host folders: the path itself on Linux,
// "/C:/Users/..." on Windows (machine/host/win32/win32_handles.h).

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <string_view>

// From machine/host/win32/win32_handles.h, whose <windows.h> would rename the tests' calls
// (DeleteFile, CreateFile).
namespace machine::host::win32 {
[[nodiscard]] std::string host_path_of(std::wstring_view system);
}  // namespace machine::host::win32
#endif

namespace machine::rig {

[[nodiscard]] inline std::string host_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  return host::win32::host_path_of(path.wstring());
#else
  return path.string();
#endif
}

}  // namespace machine::rig
