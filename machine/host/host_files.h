#pragma once
// Host file descriptors and the few file facts DOS needs that std::filesystem does not give:
// whether this process may write a file, and a modification time in local civil time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace machine::host {

// One open host file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

enum class FileAccess { Read, Write, ReadWrite };

// Opens an existing file; errno-like failure is reported as an empty descriptor and the error
// number in *error.
UniqueFd open_file(const std::string& path, FileAccess access, int* error);
// Creates a file or truncates an existing one, for reading and writing.
UniqueFd create_file(const std::string& path, int* error);
// Creates a file that does not exist yet, for reading and writing; a name already there, a
// link included, is an error and is left alone.
UniqueFd create_new_file(const std::string& path, int* error);

// Creates a file that does not exist yet, for writing by its owner alone; a name already
// there, a link included, is an error and is left alone.
UniqueFd create_private_file(const std::string& path, int* error);
// Bytes moved, or nullopt on a host error.
std::optional<std::size_t> read_file(const UniqueFd& fd, std::span<uint8_t> out);
std::optional<std::size_t> write_file(const UniqueFd& fd, std::span<const uint8_t> data);
// Moves to an absolute position; the new position or nullopt.
std::optional<uint64_t> seek_file(const UniqueFd& fd, uint64_t position);
[[nodiscard]] std::optional<uint64_t> file_position(const UniqueFd& fd);
[[nodiscard]] std::optional<uint64_t> file_size(const UniqueFd& fd);
bool truncate_file(const UniqueFd& fd, uint64_t length);

// Whether this process may write the file: false when no write permission bit is set, even
// for a superuser, so that DOS's read-only attribute means the same for every user.
[[nodiscard]] bool may_write(const std::string& path);

struct LocalStamp {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};
// The modification time of a file in the host's local time.
[[nodiscard]] std::optional<LocalStamp> modification_time(const std::string& path);

// Whether the error number from open_file/create_file means "no permission".
[[nodiscard]] bool is_permission_error(int error);
[[nodiscard]] bool is_missing_error(int error);
[[nodiscard]] bool is_directory_error(int error);
[[nodiscard]] bool is_too_many_files_error(int error);
[[nodiscard]] bool is_exists_error(int error);

}  // namespace machine::host
