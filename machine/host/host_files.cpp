/*
 * Wraps the POSIX calls for opening, reading, writing, seeking and sizing files, and turns their
 * results into values a caller can test. The functions that open hand back a UniqueFd and leave
 * errno in *error on failure; the predicates at the end sort that number into groups. The others
 * take an open descriptor or a path and report failure as nullopt or false, without the error
 * number.
 */
#include "machine/host/host_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace machine::host {

// Setting -1 after the close makes a second reset harmless: the system may already have given the
// same number to another file.
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// *error is written only on failure, so test the descriptor first. Without O_CREAT a missing file
// fails with ENOENT, which is_missing_error recognises.
UniqueFd open_file(const std::string& path, FileAccess access, int* error) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::Read:
      flags |= O_RDONLY;
      break;
    case FileAccess::Write:
      flags |= O_WRONLY;
      break;
    case FileAccess::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0 && error != nullptr) *error = errno;
  return UniqueFd{fd};
}

UniqueFd create_file(const std::string& path, int* error) {
  // The process's umask narrows 0666: with umask 022 the new file gets 0644.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 && error != nullptr) *error = errno;
  return UniqueFd{fd};
}

UniqueFd create_new_file(const std::string& path, int* error) {
  // O_EXCL makes the check and the creation one step, so no other process can slip a file in
  // between.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && error != nullptr) *error = errno;
  return UniqueFd{fd};
}

UniqueFd create_private_file(const std::string& path, int* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && error != nullptr) *error = errno;
  return UniqueFd{fd};
}

std::optional<std::size_t> read_file(const UniqueFd& fd, std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    // A signal that arrives before any byte has moved is no error; the same request is made again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of file: a count below out.size() therefore means the file ended, since short reads are
    // continued.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::size_t> write_file(const UniqueFd& fd, std::span<const uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes already written are reported rather than lost: if 512 are asked for and the disk fills
    // after 300, the answer is 300. Only a failure at the first byte gives nullopt.
    if (n <= 0) return done == 0 ? std::nullopt : std::optional<std::size_t>{done};
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<uint64_t> seek_file(const UniqueFd& fd, uint64_t position) {
  // A position past the end is accepted; the file grows only when something is written there.
  const off_t r = ::lseek(fd.get(), static_cast<off_t>(position), SEEK_SET);
  if (r < 0) return std::nullopt;
  return static_cast<uint64_t>(r);
}

std::optional<uint64_t> file_position(const UniqueFd& fd) {
  // Moving by zero from the current place reports the position without changing it.
  const off_t r = ::lseek(fd.get(), 0, SEEK_CUR);
  if (r < 0) return std::nullopt;
  return static_cast<uint64_t>(r);
}

std::optional<uint64_t> file_size(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool truncate_file(const UniqueFd& fd, uint64_t length) {
  return ::ftruncate(fd.get(), static_cast<off_t>(length)) == 0;
}

bool may_write(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  // access also takes account of a read-only mount, which the mode bits do not show.
  return ::access(path.c_str(), W_OK) == 0;
}

std::optional<LocalStamp> modification_time(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::time_t t = st.st_mtime;
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  LocalStamp s;
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  s.year = tm.tm_year + 1900;
  s.month = tm.tm_mon + 1;
  s.day = tm.tm_mday;
  s.hour = tm.tm_hour;
  s.minute = tm.tm_min;
  s.second = tm.tm_sec;
  return s;
}

bool is_permission_error(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}
bool is_missing_error(int error) {
  // ENOTDIR counts as missing too: a name in the middle of the path is not a folder.
  return error == ENOENT || error == ENOTDIR;
}
bool is_directory_error(int error) {
  return error == EISDIR;
}
bool is_too_many_files_error(int error) {
  // EMFILE is the process's own limit, ENFILE the whole system's.
  return error == EMFILE || error == ENFILE;
}
bool is_exists_error(int error) {
  return error == EEXIST;
}

}  // namespace machine::host
