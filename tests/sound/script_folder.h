#pragma once
// A fresh host folder that stands for drive C: and the current directory, for script files.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/test_machine.h"

namespace sound::rig {

class ScriptFolder {
 public:
  ScriptFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "natterby-sound-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~ScriptFolder() {
    // A read-only file cannot be removed on Windows: each is made writable first.
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  ScriptFolder(const ScriptFolder&) = delete;
  ScriptFolder& operator=(const ScriptFolder&) = delete;

  void Write(std::string_view name, std::string_view bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  void Remove(std::string_view name) const { std::filesystem::remove(path_ / name); }

  [[nodiscard]] machine::MachineConfig Config() const {
    machine::MachineConfig config = machine::rig::default_test_config();
    config.drives[2] = path_.string();
    config.start_directory = path_.string();
    return config;
  }
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace sound::rig
