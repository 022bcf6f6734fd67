/*
 * Answers questions about the host's file system through stat, directory reads and realpath. Free
 * functions work on whole paths, while HostFolder keeps one descriptor open and resolves entry
 * names against it. Its listing and searching both go through find_entry, which reads raw
 * directory records and hands each to a callback. Both ways of asking for a kind end in the same
 * mapping from mode bits, and the directory's own type byte saves that call where it is given.
 */
#include "machine/host/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace machine::host {
namespace {

FileKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::File;
  if (S_ISDIR(mode)) return FileKind::Folder;
  // Reached only with a mode from a call that does not follow links; stat reports the target's
  // mode instead.
  if (S_ISLNK(mode)) return FileKind::Link;
  return FileKind::Other;
}

FileKind kind_of_dirent_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return FileKind::File;
    case DT_DIR:
      return FileKind::Folder;
    case DT_LNK:
      return FileKind::Link;
    // DT_UNKNOWN lands here as well, so find_entry checks for it separately and looks the entry
    // up.
    default:
      return FileKind::Other;
  }
}

}  // namespace

FileKind kind_of(const std::string& path) {
  struct stat st {};
  // Every failure counts as Missing, including a link whose target is gone and a folder that may
  // not be searched.
  if (::stat(path.c_str(), &st) != 0) return FileKind::Missing;
  return kind_of_mode(st.st_mode);
}

FileKind own_kind_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return FileKind::Missing;
  return kind_of_mode(st.st_mode);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one file system, so the device must match too. Hard links
  // to one file compare equal.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<uint64_t> size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// O_DIRECTORY makes the open fail for anything but a folder. fd_ is then negative, and the methods
// that use it check for that first.
HostFolder::HostFolder(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

HostFolder::~HostFolder() {
  if (fd_ >= 0) ::close(fd_);
}

uint64_t HostFolder::size_bytes() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<std::vector<FolderEntry>> HostFolder::entries() const {
  std::vector<FolderEntry> entries;
  const auto read = find_entry([&](std::string_view name, FileKind kind) {
    entries.push_back(FolderEntry{std::string(name), kind});
    // Answering false keeps the search going to the last entry, so a good read yields false and
    // only nullopt means failure. Entries gathered before a failure are dropped.
    return false;
  });
  if (!read) return std::nullopt;
  return entries;
}

std::optional<bool> HostFolder::find_entry(const EntryLook& look) const {
  // The descriptor keeps its place between calls, so later searches rewind first. For the same
  // reason look must not start another search on this folder: it would move the place this one
  // reads from.
  if (fd_ < 0 || (read_before_ && ::lseek(fd_, 0, SEEK_SET) != 0)) return std::nullopt;
  read_before_ = true;
  // Left as it comes: only what the system writes into it is touched.
  constexpr std::size_t kBlockBytes = 32768;
  const std::unique_ptr<char[]> block(new char[kBlockBytes]);
  for (;;) {
    const ssize_t n = ::getdents64(fd_, block.get(), kBlockBytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return false;
    // The records as getdents64 lays them out: a length, a type and a name ending in NUL.
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      const char* record = block.get() + at;
      unsigned short length = 0;
      // Copied out byte by byte, as the block is a plain char array with no record objects in it.
      std::memcpy(&length, record + offsetof(dirent64, d_reclen), sizeof length);
      const auto type = static_cast<unsigned char>(record[offsetof(dirent64, d_type)]);
      const std::size_t name_at = offsetof(dirent64, d_name);
      // A length of zero would never advance the loop, and one past the block would read beyond
      // what the system wrote.
      if (length <= name_at || at + length > static_cast<std::size_t>(n)) return std::nullopt;
      const std::string_view name(record + name_at, ::strnlen(record + name_at, length - name_at));
      // Advanced before the skip below, or "." would be met forever.
      at += length;
      if (name == "." || name == "..") continue;
      FileKind kind = kind_of_dirent_type(type);
      if (type == DT_UNKNOWN) kind = own_kind_of(std::string(name));
      if (look(name, kind)) return true;
    }
  }
}

FileKind HostFolder::own_kind_of(const std::string& name) const {
  struct stat st {};
  // The name is resolved from the open descriptor, so the answer holds even if the folder is
  // renamed meanwhile.
  if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FileKind::Missing;
  }
  return kind_of_mode(st.st_mode);
}

bool HostFolder::same_file(const std::string& a, const std::string& b) const {
  struct stat sa {};
  struct stat sb {};
  if (fd_ < 0 || ::fstatat(fd_, a.c_str(), &sa, 0) != 0 || ::fstatat(fd_, b.c_str(), &sb, 0) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
  return HostFolder(path).entries();
}

std::string working_folder() {
  std::array<char, PATH_MAX> buf{};
  if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
  return buf.data();
}

// Names are moved from the end of existing to the front of rest until realpath succeeds. For
// "/a/b/new/x" where "/a/b" is a link to "/data", two rounds leave rest as "new/x" and the result
// is "/data/new/x".
std::string path_with_links_followed(const std::string& p) {
  // The longest part of the path that exists, with its links followed; the rest as it is.
  std::string existing = p;
  std::string rest;
  for (;;) {
    // The system sizes the answer: no path-sized buffer on the stack of every file call.
    const std::unique_ptr<char, decltype(&std::free)> found(::realpath(existing.c_str(), nullptr),
                                                            &std::free);
    if (found) return rest.empty() ? std::string(found.get()) : join_path(found.get(), rest);
    // Nothing is left to shorten: the root itself failed, or a relative path ran out of names.
    if (existing == "/" || existing.empty()) return p;
    const std::string_view name = last_name(existing);
    rest = rest.empty() ? std::string(name) : join_path(name, rest);
    existing = parent_path(existing);
  }
}

bool remove_file(const std::string& path) {
  // unlink removes a link itself, not its target, and refuses folders.
  return ::unlink(path.c_str()) == 0;
}

bool same_entry(const std::string& a, const std::string& b) {
  return a == b;
}

bool rename_path(const std::string& from, const std::string& to) {
  // An existing file at the target is replaced in one step; a move to another file system fails.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool set_writable(const std::string& path, bool writable) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Not an exact undo: 0666 made read-only is 0444, and made writable again is 0644, as only the
  // owner's bit returns.
  mode = writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
  return ::chmod(path.c_str(), mode) == 0;
}

}  // namespace machine::host
