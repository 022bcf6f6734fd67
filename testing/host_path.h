#pragma once
// A test's folder as the machine's settings name host folders: the path itself on Linux,
// "/C:/Users/..." on Windows (machine/host/win32/win32_handles.h).

#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <string_view>

// From machine/host/win32/win32_handles.h, whose <windows.h> would rename the tests' calls
// (DeleteFile, CreateFile).
namespace machine::host::win32 {
[[nodiscard]] std::string host_path_of(std::wstring_view system);
}  // namespace machine::host::win32
#else
#include <unistd.h>
#endif

namespace machine::rig {

[[nodiscard]] inline std::string host_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  return host::win32::host_path_of(path.wstring());
#else
  return path.string();
#endif
}

// A fresh folder under the host's temporary folder, named prefix and six letters.
[[nodiscard]] inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) std::abort();
  return name;
}

}  // namespace machine::rig
