#pragma once
// A fresh folder under the temporary folder for one test, removed with everything in it.

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace machine::rig {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "natterby-test") {
#if defined(_WIN32)
    // A name of the clock's and the folder's own: create_directory fails on one already there.
    const auto base = std::filesystem::temp_directory_path();
    for (unsigned long long n = std::random_device{}();; ++n) {
      path_ = base / (prefix + "-" + std::to_string(n % 1000000007ULL));
      if (std::filesystem::create_directory(path_)) break;
    }
#else
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    path_ = name;
#endif
  }
  ~TempFolder() {
    std::error_code ec;
#if defined(_WIN32)
    // A read-only file cannot be removed on Windows: each is made writable first.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      std::filesystem::permissions(
          entry.path(), std::filesystem::perms::owner_write,
          std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
#endif
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace machine::rig
