#pragma once
// Where natterby-web finds doors and which it trusts: the sysop client's own rules
// (sysop/door_trust.h), so the browser console makes natterby-sysop's checks as they grow.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "machine/settings.h"

namespace web {

struct DoorTrust {
  std::vector<std::string> folders;  // as natterby-sysop looks
  std::optional<gid_t> sysop_group;  // NATTERBY_SYSOP_GROUP
};

// The folders and group from the environment; throws SettingError for a group that is not.
DoorTrust door_trust(const machine::EnvLookup& env);

// Why the door on fd, connected at path, is not to be trusted; nullopt when it is: its folder
// a folder (not a link) of the door user's with a door's modes, its socket the door user's,
// and its peer the door user, by the kernel's word.
std::optional<std::string> door_refusal(const DoorTrust& trust, const std::string& path, int fd);

}  // namespace web
