#pragma once
// DOS's file system over the host: drive letters to host folders, both separators,
// case-insensitive names, 8.3 aliases for longer names, wildcards, the file handles and the
// disk transfer area for directory searches, and the device CON.
//
// Every operation gives the DOS error code int 21h would return (0 on success), so the int 21h
// functions are thin wrappers over these and the machine's own code can use them directly.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "machine/dos/file_console.h"
#include "machine/dos/file_handles.h"
#include "machine/far_ptr.h"
#include "machine/host/host_paths.h"
#include "machine/service_table.h"

namespace machine {
class Machine;
}

namespace machine::dos {

// File attribute bits as DOS keeps them in a directory entry.
namespace attr {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolume = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
}  // namespace attr

class DosFiles {
 public:
  explicit DosFiles(Machine& m);
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // The host path a DOS path names, or the DOS error code why it cannot be named: 3 when a
  // folder on the way (or the drive) is missing, 2 when only the last name is. With error 2 the
  // host path still says where a file of that name would be created.
  struct Resolved {
    std::string host_path;
    uint16_t error = 0;
  };
  [[nodiscard]] Resolved resolve(const std::string& dos_path) const;
  // The DOS name for a host path inside a drive, e.g. "C:\BIN\SH"; empty when outside.
  [[nodiscard]] std::string dos_path_of(const std::string& host_path) const;

  // While one lives, each host folder is read at most once for the names DOS gives: for the
  // machine's set-up, whose paths share their first folders. Never while the program runs, as
  // its folders change under it.
  class FolderMemo {
   public:
    explicit FolderMemo(DosFiles& files) : files_(files) { files_.memo_.emplace(); }
    ~FolderMemo() { files_.memo_.reset(); }
    FolderMemo(const FolderMemo&) = delete;
    FolderMemo& operator=(const FolderMemo&) = delete;

   private:
    DosFiles& files_;
  };

  [[nodiscard]] uint8_t current_drive() const;  // 0 = A:
  // The current directory of a drive without drive and leading backslash, e.g. "BBS\DOORS".
  [[nodiscard]] std::string current_directory(uint8_t drive) const;
  // The host folder of the current drive's current directory.
  [[nodiscard]] std::string host_current_directory() const;

  [[nodiscard]] bool drive_exists(uint8_t drive) const;
  // Makes drive current when it exists; false otherwise (DOS then keeps the current one).
  bool select_drive(uint8_t drive);
  // The number of drive letters DOS reports from select drive.
  [[nodiscard]] uint8_t drive_letters() const;
  uint16_t change_directory(const std::string& dos_path);

  // ---- Handles ----
  struct HandleResult {
    uint16_t handle = 0;
    uint16_t error = 0;
  };
  // access 0 read, 1 write, 2 read/write (the low three bits of DOS's open mode).
  HandleResult open(const std::string& dos_path, uint8_t access);
  // Creates or truncates; attribute bit 01h makes the file read-only once it is closed.
  HandleResult create(const std::string& dos_path, uint16_t attributes);
  // Creates a file of a new name in a folder (DOS path ending in a backslash) and gives the
  // name it made, eight hexadecimal digits; a name already there is never opened.
  struct TemporaryResult {
    uint16_t handle = 0;
    uint16_t error = 0;
    std::string name;
  };
  TemporaryResult create_temporary(const std::string& dos_folder, uint16_t attributes);
  uint16_t close(uint16_t handle);
  struct IoResult {
    uint32_t count = 0;  // bytes moved; the new position for seek
    uint16_t error = 0;
  };
  IoResult read(uint16_t handle, std::span<uint8_t> out);
  // An empty write to a file cuts it (or extends it) at the current position.
  IoResult write(uint16_t handle, std::span<const uint8_t> data);
  // origin 0 start, 1 current position, 2 end; positions wrap at 32 bits as DOS keeps them.
  IoResult seek(uint16_t handle, uint8_t origin, int32_t offset);

  uint16_t remove(const std::string& dos_path);
  uint16_t rename(const std::string& from, const std::string& to);
  struct AttrResult {
    uint8_t attributes = 0;
    uint16_t error = 0;
  };
  [[nodiscard]] AttrResult attributes(const std::string& dos_path) const;
  uint16_t set_attributes(const std::string& dos_path, uint16_t attributes);

  // ---- Directory searches ----
  struct FoundEntry {
    std::string name;  // as DOS shows it: upper case, 8.3
    uint8_t attributes = 0;
    uint16_t time = 0;  // DOS packed: hour << 11 | minute << 5 | second / 2
    uint16_t date = 0;  // DOS packed: (year - 1980) << 9 | month << 5 | day
    uint32_t size = 0;
  };
  struct FindResult {
    FoundEntry entry;
    uint32_t search_id = 0;  // for find_next; 0 when nothing is left to find
    uint16_t error = 0;
  };
  // The first entry matching a pattern (wildcards in the last name only) under the search
  // attributes: ordinary files always, hidden ones with 02h, directories with 10h. The rest
  // of the matches are kept for find_next under the search id.
  FindResult find_first(const std::string& dos_pattern, uint16_t search_attributes);
  FindResult find_next(uint32_t search_id);

  [[nodiscard]] FarPtr dta() const { return dta_; }
  void set_dta(FarPtr dta) { dta_ = dta; }

  // The device behind CON; the machine's screen and keyboard unless replaced.
  void set_con_device(std::unique_ptr<ConDevice> con) { con_ = std::move(con); }

 private:
  struct Entry {
    std::string host_name;
    std::string dos_name;
    bool is_dir = false;
    bool is_link = false;
  };
  // Where a DOS path leads: the host folder of its last name, and that name's entry.
  struct Located {
    uint16_t error = 0;
    uint8_t drive = 0;
    std::string dir;
    std::string last;  // the last name as given; empty when the path names a folder
    std::string host;
    bool exists = false;
    bool is_dir = false;
  };
  struct Folder {
    uint16_t error = 0;
    uint8_t drive = 0;
    std::string host;
    bool is_root = false;
  };
  struct Search {
    std::vector<FoundEntry> left;
    std::size_t next = 0;
  };
  struct ReadFolder {
    std::string host;
    std::vector<host::FolderEntry> entries;
  };

  // The folder's entries as the memo holds them; null when it does not.
  [[nodiscard]] const std::vector<host::FolderEntry>* remembered(const std::string& dir) const;
  [[nodiscard]] std::optional<std::vector<host::FolderEntry>> read_folder(
      const std::string& dir) const;
  [[nodiscard]] std::optional<std::vector<Entry>> list(const std::string& dir,
                                                       bool with_types = true) const;
  [[nodiscard]] std::optional<Entry> lookup(const std::string& dir, const std::string& name) const;
  [[nodiscard]] Folder locate_folder(const std::string& folder_part) const;
  [[nodiscard]] Located locate(const std::string& dos_path) const;
  // The drive holding a host path and the names below its folder ("bbs/doors").
  [[nodiscard]] std::optional<std::pair<uint8_t, std::string>> place(const std::string& host) const;
  // The DOS name of a host name that fits 8.3, when no other spelling of it comes first.
  [[nodiscard]] std::optional<std::string> plain_dos_name(const std::string& dir,
                                                          const std::string& name) const;
  [[nodiscard]] std::string dos_names_below(uint8_t drive, const std::string& rel) const;
  [[nodiscard]] FoundEntry describe(const std::string& host, const std::string& name,
                                    uint8_t attributes) const;
  IoResult read_con(std::span<uint8_t> out);
  void echo(uint8_t ch);

  Machine& m_;
  std::array<std::string, 26> roots_{};       // empty: no such drive
  std::array<std::string, 26> real_roots_{};  // the same, links followed
  std::array<std::string, 26> cwd_{};         // host names below the root, "bbs/doors"
  uint8_t drive_ = 2;
  HandleTable handles_;
  std::map<uint32_t, Search> searches_;
  uint32_t next_search_id_ = 1;
  uint32_t temporary_names_ = 0;  // names create_temporary has tried
  FarPtr dta_;
  std::unique_ptr<ConDevice> con_;
  std::string con_pending_;                              // the rest of the last line typed at CON
  mutable std::optional<std::vector<ReadFolder>> memo_;  // while a FolderMemo lives
};

// Registers the file functions of int 21h (0Eh, 19h, 1Ah, 2Fh, 3Bh-43h, 47h, 4Eh, 4Fh, 56h,
// 5Ah).
void install_file_services(Machine& m, ServiceTable& int21);

}  // namespace machine::dos
