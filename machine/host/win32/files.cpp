// host_files.h and the file system half of host_paths.h on Windows: the C run-time's
// descriptors for open files, the Win32 calls for what DOS asks of a folder.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "machine/host/host_files.h"
#include "machine/host/host_paths.h"
#include "machine/host/win32/win32_handles.h"

namespace machine::host {
namespace {

// Binary mode keeps CR LF pairs and Ctrl-Z bytes as they are, _O_NOINHERIT keeps the descriptor
// from child processes, and _SH_DENYNO lets others open the file meanwhile. error is written only
// on failure, so a caller's earlier value survives a success.
UniqueFd open_with(const std::string& path, int flags, int* error) {
  int fd = -1;
  const errno_t e = ::_wsopen_s(&fd, win32::system_path(path).c_str(),
                                flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (e != 0 && error != nullptr) *error = e;
  return UniqueFd(e == 0 ? fd : -1);
}

// The order matters. INVALID_FILE_ATTRIBUTES has every bit set and would pass any later test, and
// a link to a folder carries the folder bit too, so the link test comes before the folder test.
// With follow, a link is classed by its remaining bits.
FileKind kind_of_attributes(DWORD a, bool follow) {
  if (a == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::Link;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Folder;
  if ((a & FILE_ATTRIBUTE_DEVICE) != 0) return FileKind::Other;
  return FileKind::File;
}

// The volume and index that tell a file apart, links followed.
std::optional<std::pair<DWORD, uint64_t>> file_identity(const std::wstring& path) {
  // Access 0 asks only for the file's information, so a file another program holds can still be
  // looked at. Backup semantics are what let CreateFileW open a folder.
  const win32::UniqueHandle h(
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.valid() || ::GetFileInformationByHandle(h.get(), &info) == 0) return std::nullopt;
  // An index is unique only within its volume, so the serial number goes with it. The halves join
  // as high and low words: 1 and 2 make 100000002h.
  return std::pair{info.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

// Setting -1 makes a second reset harmless; the run-time may already have given the old number to
// another file.
void UniqueFd::reset() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

// No creating flag is passed, so a missing file is an error here.
UniqueFd open_file(const std::string& path, FileAccess access, int* error) {
  const int flags = access == FileAccess::Read    ? _O_RDONLY
                    : access == FileAccess::Write ? _O_WRONLY
                                                  : _O_RDWR;
  return open_with(path, flags, error);
}

// An existing file is emptied, not refused.
UniqueFd create_file(const std::string& path, int* error) {
  return open_with(path, _O_RDWR | _O_CREAT | _O_TRUNC, error);
}

// _O_EXCL makes the test for an existing file and the creation one step: a taken name fails with
// EEXIST and its file is left as it was.
UniqueFd create_new_file(const std::string& path, int* error) {
  return open_with(path, _O_RDWR | _O_CREAT | _O_EXCL, error);
}

UniqueFd create_private_file(const std::string& path, int* error) {
  // A new file in the folder the sysop chose: the folder's permissions are the file's.
  return open_with(path, _O_WRONLY | _O_CREAT | _O_EXCL, error);
}

// Reads until out is full or the file ends, so a count below out.size() means the end was reached.
// An error gives nullopt even when earlier rounds have already filled part of out.
std::optional<std::size_t> read_file(const UniqueFd& fd, std::span<uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // _read returns its count as an int, so one call asks for at most 1 GiB; a 3 GiB buffer takes
    // at least three rounds.
    const auto want = static_cast<unsigned>(std::min<std::size_t>(out.size() - done, 1U << 30));
    const int n = ::_read(fd.get(), out.data() + done, want);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::size_t> write_file(const UniqueFd& fd, std::span<const uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto want = static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1U << 30));
    const int n = ::_write(fd.get(), data.data() + done, want);
    // Zero counts as failure as well, or a device that accepts nothing would keep the loop running
    // forever. Empty data never gets here and returns 0.
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A position past the end is allowed and does not lengthen the file by itself.
std::optional<uint64_t> seek_file(const UniqueFd& fd, uint64_t position) {
  const __int64 r = ::_lseeki64(fd.get(), static_cast<__int64>(position), SEEK_SET);
  if (r < 0) return std::nullopt;
  return static_cast<uint64_t>(r);
}

// Moving by 0 from the current place reports the position without changing it.
std::optional<uint64_t> file_position(const UniqueFd& fd) {
  const __int64 r = ::_lseeki64(fd.get(), 0, SEEK_CUR);
  if (r < 0) return std::nullopt;
  return static_cast<uint64_t>(r);
}

std::optional<uint64_t> file_size(const UniqueFd& fd) {
  const __int64 n = ::_filelengthi64(fd.get());
  if (n < 0) return std::nullopt;
  return static_cast<uint64_t>(n);
}

// Works both ways: a length beyond the end extends the file with zero bytes.
bool truncate_file(const UniqueFd& fd, uint64_t length) {
  return ::_chsize_s(fd.get(), static_cast<__int64>(length)) == 0;
}

bool may_write(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(win32::system_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) == 0;
}

std::optional<LocalStamp> modification_time(const std::string& path) {
  struct _stat64 st {};
  if (::_wstat64(win32::system_path(path).c_str(), &st) != 0) return std::nullopt;
  std::tm local{};
  if (::localtime_s(&local, &st.st_mtime) != 0) return std::nullopt;
  // std::tm counts years from 1900 and months from 0: 95 and 0 become 1995 and 1.
  return LocalStamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                    local.tm_hour,        local.tm_min,     local.tm_sec};
}

// This test and the ones below take errno values, as open_with reports them, not GetLastError
// codes.
bool is_permission_error(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}
bool is_missing_error(int error) {
  return error == ENOENT || error == ENOTDIR;
}
bool is_directory_error(int error) {
  return error == EISDIR;
}
bool is_too_many_files_error(int error) {
  return error == EMFILE || error == ENFILE;
}
bool is_exists_error(int error) {
  return error == EEXIST;
}

// ---- host_paths.h ----

FileKind kind_of(const std::string& path) {
  // Host paths write a drive as /C:, so the root above the drives is no Windows folder and is
  // answered here.
  if (path == "/") return FileKind::Folder;
  return kind_of_attributes(::GetFileAttributesW(win32::system_path(path).c_str()), true);
}

// Unlike kind_of, reports a link as FileKind::Link, whatever it leads to.
FileKind own_kind_of(const std::string& path) {
  if (path == "/") return FileKind::Folder;
  return kind_of_attributes(::GetFileAttributesW(win32::system_path(path).c_str()), false);
}

bool same_file(const std::string& a, const std::string& b) {
  const auto ia = file_identity(win32::system_path(a));
  // ia is tested first because two paths that cannot be opened both give nullopt, and those would
  // compare equal.
  return ia && ia == file_identity(win32::system_path(b));
}

std::optional<uint64_t> size_of(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(win32::system_path(path).c_str(), GetFileExInfoStandard, &data) == 0) {
    return std::nullopt;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

HostFolder::HostFolder(const std::string& path)
    : system_path_(win32::system_path(path).empty() ? std::string() : path) {
  // fd_ holds no descriptor here: 0 only marks that the folder was there, and the methods below
  // take a negative value as no folder. system_path_ keeps the host path, which join_path extends
  // before each conversion.
  if (!system_path_.empty() && kind_of(path) == FileKind::Folder) fd_ = 0;
}

HostFolder::~HostFolder() = default;

uint64_t HostFolder::size_bytes() const {
  return 0;  // NTFS names ignore case: one read of the folder always tells
}

std::optional<std::vector<FolderEntry>> HostFolder::entries() const {
  std::vector<FolderEntry> entries;
  // Answering false for each name keeps the search going to the end, so every entry is gathered.
  // nullopt means the folder could not be read; an empty folder gives an empty list.
  const auto read = find_entry([&](std::string_view name, FileKind kind) {
    entries.push_back(FolderEntry{std::string(name), kind});
    return false;
  });
  if (!read) return std::nullopt;
  return entries;
}

// Offers each entry to look until it accepts one. True means accepted, false that none was,
// nullopt that the search could not start.
std::optional<bool> HostFolder::find_entry(const EntryLook& look) const {
  if (fd_ < 0) return std::nullopt;
  const std::wstring pattern = win32::system_path(join_path(system_path_, "*"));
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    // File not found means the folder was read but nothing matched, as in the root of an empty
    // drive, which has no "." entry.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional<bool>(false) : std::nullopt;
  }
  bool hit = false;
  do {
    const std::wstring_view wide(found.cFileName);
    if (wide == L"." || wide == L"..") continue;
    const std::string name = win32::narrow(wide);
    if (look(name, kind_of_attributes(found.dwFileAttributes, false))) {
      hit = true;
      break;
    }
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  return hit;
}

FileKind HostFolder::own_kind_of(const std::string& name) const {
  // Without host:: the name would mean this method, which would then call itself without end.
  return fd_ < 0 ? FileKind::Missing : host::own_kind_of(join_path(system_path_, name));
}

bool HostFolder::same_file(const std::string& a, const std::string& b) const {
  return fd_ >= 0 && host::same_file(join_path(system_path_, a), join_path(system_path_, b));
}

std::optional<std::vector<FolderEntry>> list_folder(const std::string& path) {
  return HostFolder(path).entries();
}

std::string working_folder() {
  std::wstring buf(MAX_PATH, L'\0');
  // On success this returns the length without the closing null, but for a buffer too small the
  // size needed with it. A path of 300 characters returns 301, the buffer grows to that, and the
  // second call returns 300.
  DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  if (n > buf.size()) {
    buf.resize(n);
    n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
  }
  if (n == 0) return "/C:";
  buf.resize(n);
  return win32::host_path_of(buf);
}

std::string path_with_links_followed(const std::string& p) {
  return p;  // DOS's drives name Windows folders as they are
}

bool remove_file(const std::string& path) {
  return ::DeleteFileW(win32::system_path(path).c_str()) != 0;
}

// Compares the names alone, ignoring case, without touching the disk. Two different names of one
// file are different entries here, though same_file finds them equal.
bool same_entry(const std::string& a, const std::string& b) {
  const std::wstring wa = win32::system_path(a);
  const std::wstring wb = win32::system_path(b);
  return ::CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

// With no flags an existing target is not replaced and nothing is copied to another volume; both
// cases return false.
bool rename_path(const std::string& from, const std::string& to) {
  return ::MoveFileExW(win32::system_path(from).c_str(), win32::system_path(to).c_str(), 0) != 0;
}

bool set_writable(const std::string& path, bool writable) {
  const std::wstring p = win32::system_path(path);
  const DWORD a = ::GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  // SetFileAttributesW replaces the whole set, so the old bits are carried over and only read-only
  // changes: 21h made writable becomes 20h and keeps its archive bit.
  const DWORD wanted =
      writable ? (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) : (a | FILE_ATTRIBUTE_READONLY);
  return ::SetFileAttributesW(p.c_str(), wanted) != 0;
}

}  // namespace machine::host
