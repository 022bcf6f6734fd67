#pragma once
// The program's side of DOS: the calls its run-time support makes through int 21h, with
// paths and buffers placed in the program's own data segment.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/far_ptr.h"

namespace machine {
class Pc;
}

namespace runtime {

// What a directory search gives back from the disk transfer area.
struct FoundFile {
  uint8_t attr = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;
};

struct DosResult {
  uint16_t value = 0;  // handle, count or position, when error is 0
  uint16_t error = 0;  // the DOS error code
  [[nodiscard]] bool ok() const { return error == 0; }
};

class DosCalls {
 public:
  explicit DosCalls(machine::Pc& m);

  [[nodiscard]] machine::Pc& machine() { return m_; }

  // A directory search; found holds the first (or next) entry when the result is 0.
  uint16_t FindFirst(std::string_view pattern, uint16_t attr, FoundFile& found);
  uint16_t FindNext(FoundFile& found);

  DosResult Open(std::string_view path, uint8_t access);  // 0 read, 1 write, 2 both
  DosResult Create(std::string_view path);
  // A new file of a name DOS makes up in folder (a path ending in a backslash), never one
  // that is already there; path is the folder with the name.
  DosResult CreateTemp(std::string_view folder, std::string& path);
  DosResult Read(uint16_t handle, std::span<uint8_t> into);
  DosResult Write(uint16_t handle, std::span<const uint8_t> bytes);
  DosResult Seek(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* position = nullptr);
  uint16_t Close(uint16_t handle);
  uint16_t Delete(std::string_view path);

  [[nodiscard]] std::optional<std::string> GetEnv(std::string_view name) const;
  // The running program's own path, as DOS keeps it behind the environment.
  [[nodiscard]] std::string ProgramPath() const;
  [[nodiscard]] machine::FarPtr GetVector(uint8_t n);
  void SetVector(uint8_t n, machine::FarPtr target);
  [[nodiscard]] uint8_t MajorVersion();

  // The current directory of the current drive as a full path, e.g. "C:\BBS".
  [[nodiscard]] std::string CurrentDirectory();

  // A buffer in the program's data segment for a DOS call's data.
  [[nodiscard]] machine::FarPtr Scratch() const;

 private:
  machine::FarPtr PutAsciiz(std::string_view text, uint16_t offset = 0);
  // Points DOS's disk transfer area at the program's search record.
  machine::FarPtr UseSearchDta();

  machine::Pc& m_;
};

}  // namespace runtime
