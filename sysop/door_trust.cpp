/*
 * Decides whether a folder, a socket file and the process behind it belong to the same door user.
 * check_sysop_folder comes first and finds that user: this one or, with a sysop group, the
 * folder's owner. Its door_user is what check_door_socket and, once connected, check_door_peer
 * compare with. Those two return why not, or an empty string when the check passes.
 */
#include "sysop/door_trust.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "machine/host/host_files.h"

namespace sysop {
namespace {

constexpr mode_t kOwnerOnly = 0700;
// The group may list and enter the folder but not write to it, so its members cannot add or
// replace sockets.
constexpr mode_t kWithGroup = 0750;

std::string octal(mode_t mode) {
  std::array<char, 8> buf{};
  (void)std::snprintf(buf.data(), buf.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return buf.data();
}

}  // namespace

FolderCheck check_sysop_folder(const std::string& path, std::optional<gid_t> sysop_group) {
  FolderCheck check;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // Only a path that does not exist is missing; another error, such as EACCES on a parent, stays
    // a problem to tell.
    check.missing = errno == ENOENT;
    check.why_not = std::strerror(errno);
    return check;
  }
  if (S_ISLNK(st.st_mode)) {
    check.why_not = "it is a link, not a folder";
    return check;
  }
  if (!S_ISDIR(st.st_mode)) {
    check.why_not = "it is not a folder";
    return check;
  }
  // Looked at again through what was opened without following a link, so that what was
  // checked is what is used.
  const machine::host::UniqueFd dir(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid() || ::fstat(dir.get(), &st) != 0) {
    check.why_not = std::strerror(errno);
    return check;
  }
  // st now describes the opened folder. The mask keeps the set-id and sticky bits, so 01700 does
  // not equal 0700 and is turned down.
  const mode_t mode = st.st_mode & 07777;
  const uid_t own = ::geteuid();
  if (st.st_uid == own) {
    if (mode != kOwnerOnly && mode != kWithGroup) {
      check.why_not = "its mode is " + octal(mode) +
                      ", not the 0700 (or 0750 with a sysop group) a door gives it";
      return check;
    }
    check.door_user = own;
    return check;
  }
  if (!sysop_group) {
    check.why_not = "it belongs to user " + std::to_string(st.st_uid) + ", not to this user (" +
                    std::to_string(own) + ")";
    return check;
  }
  // Another user's folder needs both the sysop group and exactly 0750; with 0700 the group could
  // not enter it.
  if (st.st_gid != *sysop_group || mode != kWithGroup) {
    check.why_not = "it belongs to user " + std::to_string(st.st_uid) + " with group " +
                    std::to_string(st.st_gid) + " and mode " + octal(mode) +
                    ", not to this user nor to the sysop group " + std::to_string(*sysop_group) +
                    " with mode 0750";
    return check;
  }
  check.door_user = st.st_uid;
  return check;
}

std::string check_door_socket(const std::string& path, uid_t door_user) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISSOCK(st.st_mode)) return "it is not a socket";
  if (st.st_uid != door_user) {
    return "it belongs to user " + std::to_string(st.st_uid) + ", not to the door user (" +
           std::to_string(door_user) + ")";
  }
  return "";
}

std::string check_door_peer(int fd, uid_t door_user) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // On a connected client socket SO_PEERCRED gives the credentials the other process had when it
  // called listen, whoever owns the socket file.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return "the kernel does not say who answers on it";
  }
  if (cred.uid != door_user) {
    return "the process answering on it (" + std::to_string(cred.pid) + ") is user " +
           std::to_string(cred.uid) + "'s, not the door user's (" + std::to_string(door_user) + ")";
  }
  return "";
}

}  // namespace sysop
