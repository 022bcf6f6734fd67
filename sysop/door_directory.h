#pragma once
// The doors natterby-sysop knows: a connection to every door serving in the sysop folders,
// found again whenever a folder changes (inotify), stale sockets left by killed doors
// removed on the way. Only folders, sockets and doors that pass the trust checks
// (door_trust.h) are used; the others are told as problems.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/host_files.h"
#include "sysop/door_link.h"

namespace sysop {

class DoorDirectory {
 public:
  // sysop_group: the client's NATTERBY_SYSOP_GROUP, whose door user's folder it may use.
  explicit DoorDirectory(std::vector<std::string> folders,
                         std::optional<gid_t> sysop_group = std::nullopt);

  [[nodiscard]] const std::vector<std::string>& folders() const { return folders_; }
  // Readable when a folder changed; -1 when nothing can tell.
  [[nodiscard]] int wake_fd() const { return notify_.get(); }
  // Some folder could not be watched (it is not there yet): look again now and then.
  [[nodiscard]] bool needs_polling() const { return unwatched_ > 0; }
  // Takes the folders' news; true when a look is due.
  bool take_changes();

  // Connects, watching, to every door not yet in links; a door that answers under a second
  // name (it took its node's name) is matched by its process id once it has said hello.
  void scan(std::vector<std::unique_ptr<DoorLink>>& links);
  // What a scan could not reach or would not trust, a sentence each, each told once.
  std::vector<std::string> take_problems();

 private:
  void watch_folders();

  std::vector<std::string> folders_;
  std::optional<gid_t> sysop_group_;
  machine::host::UniqueFd notify_;
  std::vector<int> watches_;  // per folder, -1 when not watched
  int unwatched_ = 0;
  std::vector<std::string> problems_;
  std::vector<std::string> told_;  // problems already told
};

// Links that answered with a process id another link already has are the same door under its
// new name: the older link takes the new path and the newer one goes.
void merge_renamed(std::vector<std::unique_ptr<DoorLink>>& links);

}  // namespace sysop
