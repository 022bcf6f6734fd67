#pragma once
// What a sysop client trusts, before it shows a door or sends it a key: the checks every
// client of the sysop console makes (natterby-sysop, and any later one).
//
// A sysop folder is used only when it is a folder (not a link) that belongs to this user with
// the modes a door makes (0700, or 0750 in a group set-up), or, in a group set-up
// (NATTERBY_SYSOP_GROUP), to another user with the sysop group and 0750: that user is then the
// door user. A socket in it is used only when it is a socket of the door user's, and a door
// that answers on it only when the kernel says its process is the door user's. Whatever fails
// a check is skipped, with a line saying why.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sysop {

struct FolderCheck {
  bool missing = false;            // not there (yet): nothing to say
  std::optional<uid_t> door_user;  // whose doors serve there, when the folder may be used
  std::string why_not;             // why it may not, for the sysop
};

// Checks the folder at path as it stands; sysop_group is the client's NATTERBY_SYSOP_GROUP.
FolderCheck check_sysop_folder(const std::string& path, std::optional<gid_t> sysop_group);

// Why the socket at path is not one a door of door_user's made; "" when it is.
std::string check_door_socket(const std::string& path, uid_t door_user);

// Why the door on the connected socket fd is not door_user's (its peer credentials); "" when
// it is.
std::string check_door_peer(int fd, uid_t door_user);

}  // namespace sysop
