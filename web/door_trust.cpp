/*
 * Reads from the environment where doors are looked for and which group counts, then tests a
 * connected door by folder, socket and peer, stopping at the first failure.
 */
#include "web/door_trust.h"

#include "machine/host/sysop_folder.h"
#include "sysop/door_trust.h"

namespace web {

DoorTrust door_trust(const machine::EnvLookup& env) {
  DoorTrust trust;
  trust.folders = machine::host::sysop_folders_to_search(env);
  if (const auto group = machine::host::sysop_group(env)) trust.sysop_group = *group;
  return trust;
}

std::optional<std::string> door_refusal(const DoorTrust& trust, const std::string& path, int fd) {
  const std::size_t slash = path.rfind('/');
  // A path without a slash, such as door.sock, is checked in the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const sysop::FolderCheck check = sysop::check_sysop_folder(folder, trust.sysop_group);
  if (!check.door_user) return "its folder " + folder + " is not trusted: " + check.why_not;
  // The folder check names the door user that both later checks compare against.
  if (std::string why = sysop::check_door_socket(path, *check.door_user); !why.empty()) return why;
  if (std::string why = sysop::check_door_peer(fd, *check.door_user); !why.empty()) return why;
  return std::nullopt;
}

}  // namespace web
