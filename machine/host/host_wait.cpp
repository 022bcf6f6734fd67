#include "machine/host/host_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

namespace machine::host {

void wait_for_input(const std::vector<WaitSource*>& sources, Micros now, Micros until) {
  std::vector<pollfd> fds;
  fds.reserve(sources.size());
  for (const auto* s : sources) fds.push_back(pollfd{s->wake_fd(), POLLIN, 0});  // -1: skipped
  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (until != Micros::max()) {
    const auto left = until > now ? (until - now).count() : 0;
    timeout.tv_sec = static_cast<time_t>(left / 1'000'000);
    timeout.tv_nsec = static_cast<long>(left % 1'000'000 * 1000);
    timeout_ptr = &timeout;
  }
  // An interrupted wait simply returns: nothing was seen, and the sources look again as the
  // program runs on or at the next wait.
  const int ready = ppoll(fds.data(), fds.size(), timeout_ptr, nullptr);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sources[i]->after_wait(ready > 0 && fds[i].revents != 0);
  }
}

}  // namespace machine::host
