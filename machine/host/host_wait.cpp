#include "machine/host/host_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace machine::host {

void wait_for_input(const std::vector<const WaitSource*>& sources, Micros now, Micros until) {
  std::vector<pollfd> fds;
  fds.reserve(sources.size());
  for (const auto* s : sources) {
    if (const int fd = s->wake_fd(); fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
  }
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (until != Micros::max()) {
    const auto left = until > now ? (until - now).count() : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000 * 1000);
    timeout_ptr = &timeout;
  }
  // An interrupted wait simply returns: the caller looks again and waits again if need be.
  (void)ppoll(fds.data(), fds.size(), timeout_ptr, nullptr);
}

}  // namespace machine::host
