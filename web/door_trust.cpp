#include "web/door_trust.h"

#include <unistd.h>

#include "machine/host/console_socket.h"
#include "machine/host/sysop_folder.h"

namespace web {

std::vector<std::string> door_folders(const machine::EnvLookup& env) {
  return machine::host::sysop_folders_to_search(env);
}

std::optional<std::string> door_refusal(int fd) {
  const auto peer = machine::host::peer_credentials(fd);
  if (!peer) return "its credentials cannot be read";
  if (peer->uid != ::geteuid()) return "it runs as user " + std::to_string(peer->uid);
  return std::nullopt;
}

}  // namespace web
