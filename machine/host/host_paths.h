#pragma once
// Host paths and folders for DOS's file system: paths as strings, absolute and normal ("/",
// "/srv/bbs"), worked on lexically; and the few facts of the host's file system DOS asks for,
// each in as few system calls as it takes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace machine::host {

// ---- Paths, lexically ----

// p made absolute against folder (when it is relative) and normal: no ".", "..", doubled or
// trailing separators. folder is asked for only when p is relative.
[[nodiscard]] std::string normal_path(std::string_view p, std::string_view folder);
// The names of a path below the root, or of a relative path: "/srv/bbs" gives srv, bbs.
[[nodiscard]] std::vector<std::string> path_names(std::string_view p);
// folder and name joined with one separator.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);
// The folder a normal path is in; the root for the root.
[[nodiscard]] std::string parent_path(std::string_view p);
// The last name of a normal path; empty for the root.
[[nodiscard]] std::string_view last_name(std::string_view p);
// Whether normal path p is root or lies below it, name by name.
[[nodiscard]] bool is_within(std::string_view p, std::string_view root);
// The names of normal path p below root (which it lies within), joined with "/"; empty when
// p is root.
[[nodiscard]] std::string relative_path(std::string_view p, std::string_view root);

// ---- The host's file system ----

enum class FileKind { Missing, File, Folder, Link, Other };

// What is at path, links followed.
[[nodiscard]] FileKind kind_of(const std::string& path);
// What is at path itself: a link is a Link.
[[nodiscard]] FileKind own_kind_of(const std::string& path);
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);
[[nodiscard]] std::optional<uint64_t> size_of(const std::string& path);

struct FolderEntry {
  std::string name;
  FileKind kind = FileKind::Other;  // the entry itself: a link is a Link
};

// A folder held open for a few looks into it.
class HostFolder {
 public:
  // Not open when the folder cannot be opened.
  explicit HostFolder(const std::string& path);
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  [[nodiscard]] bool is_open() const { return fd_ >= 0; }
  // The folder's size as its file system counts it, which grows with its names.
  [[nodiscard]] uint64_t size_bytes() const;
  // The entries, "." and ".." left out, in the folder's own order; nullopt when they cannot be
  // read. One read of the folder; an entry's kind costs a look of its own only on file
  // systems that do not say.
  [[nodiscard]] std::optional<std::vector<FolderEntry>> entries() const;
  // Shows each entry as entries() would, its name only for the call, until look answers true.
  // Whether look answered true; nullopt when the folder cannot be read.
  using EntryLook = std::function<bool(std::string_view name, FileKind kind)>;
  [[nodiscard]] std::optional<bool> find_entry(const EntryLook& look) const;
  // What the entry of that name is itself (a link is a Link).
  [[nodiscard]] FileKind own_kind_of(const std::string& name) const;
  // Whether two names lead to the same file, links followed.
  [[nodiscard]] bool same_file(const std::string& a, const std::string& b) const;

 private:
  int fd_ = -1;
  mutable bool read_before_ = false;  // a fresh descriptor starts at the first entry
  std::string system_path_;           // Windows: the folder, its handle being its path
};

// HostFolder(path).entries().
[[nodiscard]] std::optional<std::vector<FolderEntry>> list_folder(const std::string& path);

// The process's working folder; "/" when it cannot be told.
[[nodiscard]] std::string working_folder();
// A normal path with links followed as far as the path exists; the rest is kept as it is.
[[nodiscard]] std::string path_with_links_followed(const std::string& p);

bool remove_file(const std::string& path);
// Whether two paths name the same entry of a folder: the same bytes where names keep their
// case, any case on Windows.
[[nodiscard]] bool same_entry(const std::string& a, const std::string& b);
bool rename_path(const std::string& from, const std::string& to);
// Takes every write permission away, or gives the owner's back.
bool set_writable(const std::string& path, bool writable);

}  // namespace machine::host
