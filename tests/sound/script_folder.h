#pragma once
// A fresh host folder that stands for drive C: and the current directory, for script files.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace sound::rig {

class ScriptFolder {
 public:
  void Write(std::string_view name, std::string_view bytes) const {
    // Binary mode keeps line ends and control bytes exactly as the test gives them.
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
  machine::rig::TempFolder folder_{"natterby-sound"};
  const std::filesystem::path& path_ = folder_.path();
};

}  // namespace sound::rig
