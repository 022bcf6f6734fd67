/*
 * A listening Unix socket is bound under a hidden name, given its mode and group, then moved to a
 * visible name by hard link and unlink, so the same socket keeps listening through each change of
 * name. The current name is in path_; once that is empty, removing and renaming do nothing. Claims
 * and removal run under the folder lock. For a connected client, the kernel's credentials are read
 * and then compared with the door's user and the sysop group.
 */
#include "machine/host/console_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "machine/host/sysop_folder.h"

namespace machine::host {
namespace {

// Sysop clients at once; a few watch, one or two are attached.
constexpr int kBacklog = 16;

std::runtime_error failure(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

}  // namespace

ConsoleSocket::ConsoleSocket(std::string folder, std::optional<gid_t> sysop_group)
    : folder_(std::move(folder)) {
  const bool group_access = sysop_group.has_value();
  const int pid = ::getpid();
  // Bound and listening under a hidden name first: a name a client can see always answers.
  const std::string hidden = folder_ + "/.bind-" + std::to_string(pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The longest node name is checked as well as the hidden one, because a client must later fit it
  // into sun_path. An equal size is refused too: the terminating zero needs a byte.
  const std::string longest = folder_ + "/" + node_socket_name(0xFFFF, pid);
  if (std::max(hidden.size(), longest.size()) >= sizeof addr.sun_path) {
    throw std::runtime_error("the sysop folder's path " + folder_ + " is too long for a socket");
  }
  std::memcpy(addr.sun_path, hidden.c_str(), hidden.size() + 1);
  fd_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_.valid()) throw failure("the sysop console's socket", errno);
  (void)::unlink(hidden.c_str());  // a door of this process id that was killed
  // bind creates the file with the mode the umask leaves: 0117 gives 0660, 0177 gives 0600. The
  // umask belongs to the whole process, so it is put back at once.
  const mode_t old_mask = ::umask(group_access ? 0117 : 0177);
  const int bound = ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) throw failure("cannot make the sysop console's socket " + hidden, bind_error);
  // A new file takes the user's own group, whatever the folder's: the sysop group is given.
  if (sysop_group && ::chown(hidden.c_str(), static_cast<uid_t>(-1), *sysop_group) != 0) {
    // The destructor does not run when a constructor throws, so the hidden name is unlinked here,
    // after errno is saved from that call.
    const int e = errno;
    (void)::unlink(hidden.c_str());
    throw failure("cannot give the sysop console's socket to group " + std::to_string(*sysop_group),
                  e);
  }
  struct stat st {};
  if (::listen(fd_.get(), kBacklog) != 0 || ::lstat(hidden.c_str(), &st) != 0) {
    const int e = errno;
    (void)::unlink(hidden.c_str());
    throw failure("the sysop console's socket " + hidden, e);
  }
  // Hard links share device and inode, so these identify the socket under every later name and let
  // remove() spare a file another door has put there.
  inode_ = st.st_ino;
  device_ = st.st_dev;
  path_ = hidden;
  const SysopFolderLock lock(folder_);
  if (!claim(pid_socket_name(pid))) {
    (void)::unlink(hidden.c_str());
    path_.clear();
    throw std::runtime_error("another door answers as " + folder_ + "/" + pid_socket_name(pid));
  }
}

ConsoleSocket::~ConsoleSocket() {
  remove();
}

void ConsoleSocket::remove() {
  if (path_.empty()) return;
  const SysopFolderLock lock(folder_);
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_ && st.st_dev == device_) {
    (void)::unlink(path_.c_str());
  }
  path_.clear();
}

// The caller must hold the folder lock. On failure path_ and the name it holds are left as they
// were.
bool ConsoleSocket::claim(const std::string& name) {
  const std::string target = folder_ + "/" + name;
  if (target == path_) return true;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // link fails with EEXIST where rename would overwrite, so a live door keeps its name. If the
    // holder proves stale and is removed, the second attempt takes the name.
    if (::link(path_.c_str(), target.c_str()) == 0) {
      (void)::unlink(path_.c_str());
      path_ = target;
      return true;
    }
    if (errno != EEXIST || !remove_if_stale(target, true)) return false;
  }
  return false;
}

void ConsoleSocket::name_for_node(uint16_t node) {
  if (path_.empty()) return;
  const SysopFolderLock lock(folder_);
  if (!claim(node_socket_name(node))) (void)claim(node_socket_name(node, ::getpid()));
}

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::nullopt;
  }
  PeerCredentials peer{cred.pid, cred.uid, cred.gid, {}};
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
      groups.resize(size / sizeof(gid_t));
      peer.groups = std::move(groups);
      break;
    }
    if (errno != ERANGE) break;
    // On ERANGE the kernel has put the needed bytes in size: 100 groups of 4 bytes give 400, so
    // the next try has room for 101. After any other error the peer is returned without
    // supplementary groups.
    groups.resize(size / sizeof(gid_t) + 1);
  }
  return peer;
}

bool may_attach(const PeerCredentials& peer, uid_t own_uid, std::optional<gid_t> sysop_group) {
  if (peer.uid == own_uid) return true;
  if (!sysop_group) return false;
  // The primary group need not be among the supplementary ones, so both are checked.
  return peer.gid == *sysop_group ||
         std::find(peer.groups.begin(), peer.groups.end(), *sysop_group) != peer.groups.end();
}

}  // namespace machine::host
