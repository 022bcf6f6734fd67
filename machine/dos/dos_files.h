#pragma once
// DOS's file system over the host: drive letters to host folders, both separators,
// case-insensitive names, 8.3 aliases for longer names, wildcards, the file handles and the
// disk transfer area for directory searches, and the device CON.

#include <cstdint>
#include <optional>
#include <string>

#include "machine/far_ptr.h"
#include "machine/service_table.h"

namespace machine {
class Machine;
}

namespace machine::dos {

class DosFiles {
 public:
  explicit DosFiles(Machine& m);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // The host path a DOS path names (the file need not exist, its folder must), or the DOS
  // error code why it cannot be named.
  struct Resolved {
    std::string host_path;
    uint16_t error = 0;
  };
  [[nodiscard]] Resolved resolve(const std::string& dos_path) const;
  // The DOS name for a host path inside a drive, e.g. "C:\BIN\SH"; empty when outside.
  [[nodiscard]] std::string dos_path_of(const std::string& host_path) const;

  [[nodiscard]] uint8_t current_drive() const;  // 0 = A:
  // The current directory of a drive without drive and leading backslash, e.g. "BBS\DOORS".
  [[nodiscard]] std::string current_directory(uint8_t drive) const;
  // The host folder of the current drive's current directory.
  [[nodiscard]] std::string host_current_directory() const;

 private:
  Machine& m_;
};

// Registers the file functions of int 21h (0Eh, 19h, 1Ah, 2Fh, 3Bh-43h, 47h, 4Eh, 4Fh, 56h).
void install_file_services(Machine& m, ServiceTable& int21);

}  // namespace machine::dos
