#pragma once
// The door's listening socket in the sysop folder, under its name there for as long as it
// lives (see sysop_folder.h for the names), and the check of who connects.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/host_files.h"

namespace machine::host {

class ConsoleSocket {
 public:
  // Listens in folder (prepared) as pid-PID.sock; throws std::runtime_error with a message.
  // With a sysop group the socket is that group's too, which may reach it.
  ConsoleSocket(std::string folder, std::optional<gid_t> sysop_group);
  // Removes the socket's name, when the name is still this socket's.
  ~ConsoleSocket();
  ConsoleSocket(const ConsoleSocket&) = delete;
  ConsoleSocket& operator=(const ConsoleSocket&) = delete;

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& path() const { return path_; }
  // Takes the node's name, node-N.sock, or node-N-PID.sock where a live door has that; a
  // stale socket under the name is replaced. Keeps the name it has when neither can be had.
  void name_for_node(uint16_t node);
  // Removes the name now (the door is ending); later calls do nothing.
  void remove();

 private:
  // Gives the socket the name; false when a live door has it.
  bool claim(const std::string& name);

  UniqueFd fd_;
  std::string folder_;
  std::string path_;  // empty once removed
  ino_t inode_ = 0;
  dev_t device_ = 0;
};

// Who is on the other end of a connected Unix socket, by the kernel's word.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};
std::optional<PeerCredentials> peer_credentials(int fd);

// Whether a peer may use the console: the door's own user, or a member of the sysop group.
bool may_attach(const PeerCredentials& peer, uid_t own_uid, std::optional<gid_t> sysop_group);

}  // namespace machine::host
