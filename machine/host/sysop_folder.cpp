/*
 * Chooses, prepares and searches the folder where running doors keep the Unix sockets a sysop
 * connects to. The path and optional group come from the environment lookup; preparing the folder
 * then checks its owner and corrects its group and mode. Socket names are built from a pid or node
 * number, and the node can be read back from the name. Connecting tells a socket nobody listens on
 * from other failures, and the removal of stale sockets rests on that answer, under a lock file
 * that serialises the processes using the folder.
 */
#include "machine/host/sysop_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace machine::host {
namespace {

// A relative or empty TMPDIR is passed over for /tmp. The effective user id keeps users apart in a
// shared directory: TMPDIR=/var/tmp/ and user 1000 give /var/tmp/natterby-1000.
std::string temporary_folder(const EnvLookup& lookup) {
  const auto tmp = lookup("TMPDIR");
  std::string base = tmp && !tmp->empty() && tmp->front() == '/' ? *tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/natterby-" + std::to_string(::geteuid());
}

std::string error_text(int error) {
  return std::strerror(error);
}

std::optional<int> whole_number(std::string_view s) {
  int v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so "12x" is caught by the end test; a
  // number too big for int is caught by ec.
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating NUL too, so one that exactly fills sun_path is refused
  // rather than cut short.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string sysop_folder(const EnvLookup& lookup) {
  if (const auto dir = lookup("NATTERBY_SYSOP_DIR"); dir && !dir->empty()) return *dir;
  if (const auto run = lookup("XDG_RUNTIME_DIR"); run && !run->empty() && run->front() == '/') {
    return *run + "/natterby";
  }
  return temporary_folder(lookup);
}

std::vector<std::string> sysop_folders_to_search(const EnvLookup& lookup) {
  std::vector<std::string> folders{sysop_folder(lookup)};
  if (const auto dir = lookup("NATTERBY_SYSOP_DIR"); dir && !dir->empty()) return folders;
  // A door started without XDG_RUNTIME_DIR puts its folder under the temporary directory, so a
  // search from a login session must look there as well. The comparison keeps one folder from
  // being listed twice.
  if (std::string tmp = temporary_folder(lookup); tmp != folders.front()) {
    folders.push_back(std::move(tmp));
  }
  return folders;
}

std::optional<uint32_t> sysop_group(const EnvLookup& lookup) {
  const auto name = lookup("NATTERBY_SYSOP_GROUP");
  if (!name || name->empty()) return std::nullopt;
  // Digits are taken as a group id without asking the group database, so an id without an entry
  // works too.
  if (const auto gid = whole_number(*name)) return static_cast<uint32_t>(*gid);
  std::vector<char> buf(16384);
  group entry{};
  group* found = nullptr;
  // getgrnam_r returns 0 with a null result when there is simply no such group, hence both tests.
  if (::getgrnam_r(name->c_str(), &entry, buf.data(), buf.size(), &found) != 0 ||
      found == nullptr) {
    throw SettingError("NATTERBY_SYSOP_GROUP='" + *name + "': no such group");
  }
  return static_cast<uint32_t>(found->gr_gid);
}

namespace {

std::string group_name(gid_t gid) {
  std::vector<char> buf(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return std::string(found->gr_name) + " (" + std::to_string(gid) + ")";
  }
  return std::to_string(gid);
}

bool is_member(gid_t gid) {
  // The effective group is tested by itself because getgroups need not include it.
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(n, 0)));
  const int got = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
         groups.begin() + std::max(got, 0);
}

}  // namespace

void require_sysop_group_member(uint32_t group) {
  if (is_member(group)) return;
  throw SettingError("NATTERBY_SYSOP_GROUP: the door's user is not a member of the group " +
                     group_name(group) + ", so the sysop folder and socket cannot be given to it");
}

void prepare_sysop_folder(const std::string& path, std::optional<uint32_t> group) {
  const mode_t mode = group ? 0750 : 0700;
  if (path.empty() || path.front() != '/') {
    throw std::runtime_error("the sysop folder '" + path + "' is not an absolute path");
  }
  // An existing folder is accepted here and judged by the checks below. The umask may have taken
  // bits from the mode of a new one; the fchmod at the end restores them.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make the sysop folder " + path + ": " + error_text(errno));
  }
  // Opened without following a link, and looked at through what was opened, so that nothing
  // can swap the folder between the look and the use.
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    const int e = errno;
    throw std::runtime_error("the sysop folder " + path +
                             (e == ELOOP || e == ENOTDIR ? " is not a folder (a link or a file)"
                                                         : ": " + error_text(e)));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    throw std::runtime_error("the sysop folder " + path + ": " + error_text(errno));
  }
  if (st.st_uid != ::geteuid()) {
    throw std::runtime_error("the sysop folder " + path + " belongs to user " +
                             std::to_string(st.st_uid) + ", not to this user (" +
                             std::to_string(::geteuid()) +
                             "); remove it or choose another with NATTERBY_SYSOP_DIR");
  }
  // The group changes before the mode, so a folder that was 0700 opens to group members only once
  // it belongs to the right group. A uid of -1 leaves the owner as it is.
  if (group && st.st_gid != *group && ::fchown(dir.get(), static_cast<uid_t>(-1), *group) != 0) {
    throw std::runtime_error("cannot give the sysop folder " + path + " to group " +
                             std::to_string(*group) + ": " + error_text(errno));
  }
  if ((st.st_mode & 07777) != mode && ::fchmod(dir.get(), mode) != 0) {
    throw std::runtime_error("cannot make the sysop folder " + path +
                             " private: " + error_text(errno));
  }
}

std::vector<std::string> list_door_sockets(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name.front() == '.' || !name.ends_with(".sock")) continue;
    struct stat st {};
    // A symbolic link to a socket is not listed, as the link itself is examined.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  // The order is by bytes, not by number: node-10.sock comes before node-2.sock.
  std::sort(names.begin(), names.end());
  return names;
}

std::string pid_socket_name(int pid) {
  return "pid-" + std::to_string(pid) + ".sock";
}

std::string node_socket_name(uint16_t node, std::optional<int> pid) {
  std::string name = "node-" + std::to_string(node);
  if (pid) name += "-" + std::to_string(*pid);
  return name + ".sock";
}

std::optional<uint16_t> node_of_socket_name(const std::string& name) {
  if (!name.starts_with("node-") || !name.ends_with(".sock")) return std::nullopt;
  // The 10 is "node-" and ".sock" together. From node-3-1234.sock this leaves "3-1234", and the
  // cut at the dash leaves "3"; a name without a pid has no dash and stays whole.
  std::string_view digits = std::string_view(name).substr(5, name.size() - 10);
  digits = digits.substr(0, digits.find('-'));
  const auto node = whole_number(digits);
  if (!node || *node > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*node);
}

DoorConnection connect_to_door(const std::string& path) {
  DoorConnection c;
  sockaddr_un addr{};
  if (!socket_address(path, addr)) {
    c.error = ENAMETOOLONG;
    return c;
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    c.error = errno;
    return c;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    c.error = errno;
    // A refused connection means the socket file is there but nobody listens on it. Other errors,
    // such as a missing permission, say nothing about the door, so they must not count as stale.
    c.outcome = c.error == ECONNREFUSED ? ConnectOutcome::Stale : ConnectOutcome::Failed;
    return c;
  }
  (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  c.outcome = ConnectOutcome::Connected;
  c.fd = std::move(fd);
  return c;
}

SysopFolderLock::SysopFolderLock(const std::string& folder)
    : fd_(::open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  // Without a lock file (a folder that cannot be written) nothing can be named there anyway.
  if (fd_.valid()) {
    // A signal handler installed without SA_RESTART, as SignalWatcher's are, interrupts the wait,
    // so it is taken up again.
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

SysopFolderLock::~SysopFolderLock() {
  // An explicit unlock releases the lock even if a forked child still holds a copy of the
  // descriptor; closing alone would not.
  if (fd_.valid()) (void)::flock(fd_.get(), LOCK_UN);
}

// A caller already holding a SysopFolderLock on this folder must pass lock_held: flock treats a
// second open of the file as another holder, so the process would wait for itself for ever.
// Returns true only when the socket was stale and has been unlinked.
bool remove_if_stale(const std::string& path, bool lock_held) {
  std::optional<SysopFolderLock> lock;
  if (!lock_held) lock.emplace(path.substr(0, path.rfind('/')));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (connect_to_door(path).outcome != ConnectOutcome::Stale) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace machine::host
