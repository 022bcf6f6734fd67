#pragma once
// The program's DOS file handles: 20 of them, 0-2 CON, 3 AUX and 4 PRN from the start.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/dos/file_names.h"
#include "machine/host/host_files.h"

namespace machine::dos {

struct OpenFile {
  DeviceName device = DeviceName::None;  // None: a host file
  host::UniqueFd fd;
  bool can_read = true;
  bool can_write = true;
  std::string host_path;
};

class HandleTable {
 public:
  static constexpr std::size_t kHandles = 20;

  HandleTable();

  // The lowest free handle for f, or nullopt when all are taken.
  std::optional<uint16_t> add(OpenFile f);
  [[nodiscard]] OpenFile* get(uint16_t handle);
  bool close(uint16_t handle);

 private:
  std::array<std::optional<OpenFile>, kHandles> slots_;
};

}  // namespace machine::dos
