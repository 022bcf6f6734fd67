#pragma once
// The sysop folder: where every door of a user serves its console, one Unix socket per door,
// and where natterby-sysop finds them.
//
// A door's socket is first pid-PID.sock, and node-N.sock once the door has told its node
// (node-N-PID.sock when a live door already has that name). A name is only ever given to a
// socket that already listens, so a socket nobody listens on is one a killed door left: it is
// stale, and whoever finds it may remove it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/host_files.h"
#include "machine/settings.h"

namespace machine::host {

// NATTERBY_SYSOP_DIR, else $XDG_RUNTIME_DIR/natterby, else natterby-UID in $TMPDIR or /tmp.
std::string sysop_folder(const EnvLookup& lookup);
// Where a client looks: the folder above, and when NATTERBY_SYSOP_DIR is not set also the
// temporary folder's, where a door started outside the sysop's login session serves.
std::vector<std::string> sysop_folders_to_search(const EnvLookup& lookup);

// The group NATTERBY_SYSOP_GROUP names (a name or a number); throws SettingError when there
// is no such group.
std::optional<uint32_t> sysop_group(const EnvLookup& lookup);

// Throws SettingError, naming the group, when this process's user is not a member of it
// (primary or supplementary): a door could not give its folder and socket to it.
void require_sysop_group_member(uint32_t group);

// Makes the folder when it is missing: owner-only, or readable and searchable by the sysop
// group when one is given. Refuses (std::runtime_error, with a message for the sysop) a
// folder that is a link, not a folder, or another user's; a folder of this user's gets the
// modes it should have.
void prepare_sysop_folder(const std::string& path, std::optional<uint32_t> group);

// The sockets' names in folder (no path), sorted; files of other kinds are left out.
std::vector<std::string> list_door_sockets(const std::string& folder);

std::string pid_socket_name(int pid);
std::string node_socket_name(uint16_t node, std::optional<int> pid = std::nullopt);
// The node a socket's name says, if it says one.
std::optional<uint16_t> node_of_socket_name(const std::string& name);

enum class ConnectOutcome { Connected, Stale, Failed };
struct DoorConnection {
  ConnectOutcome outcome = ConnectOutcome::Failed;
  UniqueFd fd;    // non-blocking, when connected
  int error = 0;  // errno, when not
};
DoorConnection connect_to_door(const std::string& path);

// Held while a name in the folder is given or a stale socket removed, so that two doors or a
// door and a client never take one another's names.
class SysopFolderLock {
 public:
  explicit SysopFolderLock(const std::string& folder);
  ~SysopFolderLock();
  SysopFolderLock(const SysopFolderLock&) = delete;
  SysopFolderLock& operator=(const SysopFolderLock&) = delete;

 private:
  UniqueFd fd_;
};

// Removes path when it is a socket nobody listens on; true when it did. Takes the folder's
// lock unless the caller holds it.
bool remove_if_stale(const std::string& path, bool lock_held = false);

}  // namespace machine::host
