/*
 * Lists the sockets in each folder and turns each one that passes the checks into a DoorLink in
 * the caller's list. An inotify descriptor wakes the caller, take_changes drains it and says
 * whether to scan, and scan passes over paths already in the list, so repeating it does not
 * connect twice. What goes wrong collects in problems_ until take_problems hands it on.
 * merge_renamed works on the same list once doors have said hello.
 */
#include "sysop/door_directory.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "machine/host/sysop_folder.h"
#include "sysop/door_trust.h"

namespace sysop {

namespace host = machine::host;

// folders_ is declared before watches_, so its size is known when watches_ is filled with one -1
// per folder.
DoorDirectory::DoorDirectory(std::vector<std::string> folders, std::optional<gid_t> sysop_group)
    : folders_(std::move(folders)),
      sysop_group_(sysop_group),
      notify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      watches_(folders_.size(), -1) {
  watch_folders();
}

void DoorDirectory::watch_folders() {
  unwatched_ = 0;
  for (std::size_t i = 0; i < folders_.size(); ++i) {
    if (watches_[i] < 0 && notify_.valid()) {
      watches_[i] = ::inotify_add_watch(notify_.get(), folders_[i].c_str(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    if (watches_[i] < 0) ++unwatched_;
  }
}

bool DoorDirectory::take_changes() {
  bool changed = false;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = notify_.valid() ? ::read(notify_.get(), buf.data(), buf.size()) : -1;
    if (n <= 0) break;
    changed = true;
    for (ssize_t at = 0; at < n;) {
      inotify_event e{};
      std::copy_n(buf.data() + at, sizeof e, reinterpret_cast<char*>(&e));
      if ((e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
        std::replace(watches_.begin(), watches_.end(), e.wd, -1);
      }
      // Events vary in length: e.len bytes of name follow the fixed part, so a 16-byte event with
      // a 16-byte name moves at on by 32.
      at += static_cast<ssize_t>(sizeof e + e.len);
    }
  }
  if (unwatched_ > 0) {
    watch_folders();
    changed = true;
  }
  return changed;
}

void DoorDirectory::scan(std::vector<std::unique_ptr<DoorLink>>& links) {
  for (const std::string& folder : folders_) {
    const FolderCheck trust = check_sysop_folder(folder, sysop_group_);
    if (trust.missing) continue;  // no door has served there yet
    if (!trust.door_user) {
      problems_.push_back("skipped the folder " + folder + ": " + trust.why_not);
      continue;
    }
    if (::access(folder.c_str(), R_OK | X_OK) != 0) {
      problems_.push_back("cannot reach " + folder + ": " + std::strerror(errno));
      continue;
    }
    for (const std::string& name : host::list_door_sockets(folder)) {
      const std::string path = std::string(folder).append("/").append(name);
      if (std::any_of(links.begin(), links.end(),
                      [&](const auto& l) { return l->path() == path; })) {
        continue;
      }
      if (const std::string why = check_door_socket(path, *trust.door_user); !why.empty()) {
        problems_.push_back(std::string("skipped ").append(path).append(": ").append(why));
        continue;
      }
      auto c = host::connect_to_door(path);
      if (c.outcome == host::ConnectOutcome::Stale) {
        (void)host::remove_if_stale(path);
      } else if (c.outcome == host::ConnectOutcome::Connected) {
        // The socket file's owner does not prove who listens on it, so the process at the other
        // end is checked too, before a DoorLink sends it anything.
        if (const std::string why = check_door_peer(c.fd.get(), *trust.door_user); !why.empty()) {
          problems_.push_back(std::string("skipped ").append(path).append(": ").append(why));
          continue;
        }
        links.push_back(std::make_unique<DoorLink>(path, std::move(c.fd), attach::ViewMode::Watch));
      } else {
        problems_.push_back("cannot reach " + path + ": " + std::strerror(c.error));
      }
    }
  }
}

std::vector<std::string> DoorDirectory::take_problems() {
  std::vector<std::string> fresh;
  for (std::string& p : problems_) {
    // The whole sentence is the key: the same folder failing with another error is told again.
    if (std::find(told_.begin(), told_.end(), p) == told_.end()) {
      told_.push_back(p);
      fresh.push_back(std::move(p));
    }
  }
  problems_.clear();
  return fresh;
}

void merge_renamed(std::vector<std::unique_ptr<DoorLink>>& links) {
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!links[i]->hello()) continue;
    for (std::size_t j = i + 1; j < links.size();) {
      if (links[j]->hello() && links[j]->hello()->pid == links[i]->hello()->pid) {
        // The link at i is the older, as scan appends. It keeps its connection and status, and
        // with the new path the next scan passes over that socket.
        links[i]->set_path(links[j]->path());
        // j stays put after the erase, since the next link moves into its place.
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(j));
      } else {
        ++j;
      }
    }
  }
}

}  // namespace sysop
