/*
 * Runs one loop that polls the signals, the folders and the doors' links, and calls the handlers
 * from it. A round tells new problems, sends what waits, sleeps, takes the links' events, merges
 * renamed doors, reports closed ones, and scans when a folder changed or a look is due. said keeps
 * each link's previous status, which lets the status handler see what changed.
 */
#include "sysop/door_feed.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "machine/host/signal_watcher.h"
#include "sysop/door_directory.h"

namespace sysop {

namespace host = machine::host;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

int run_feed(const SysopOptions& options, const FeedHandlers& h) {
  std::unique_ptr<host::SignalWatcher> signals;
  try {
    signals = std::make_unique<host::SignalWatcher>(host::SignalWatcher::Options{});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  DoorDirectory dir(options.folders, options.sysop_group);
  std::vector<std::unique_ptr<DoorLink>> links;
  // What each link said last, by the link.
  std::vector<std::pair<const DoorLink*, std::optional<attach::StatusReport>>> said;
  const auto last_of = [&](const DoorLink* l) -> std::optional<attach::StatusReport>& {
    auto it = std::find_if(said.begin(), said.end(), [&](const auto& p) { return p.first == l; });
    if (it == said.end()) {
      said.emplace_back(l, std::nullopt);
      return said.back().second;
    }
    return it->second;
  };
  dir.scan(links);
  auto next_look = Clock::now();
  for (;;) {
    if (signals->end_code()) return 0;
    for (const std::string& p : dir.take_problems()) {
      if (h.problem) h.problem(p);
    }
    std::vector<pollfd> fds;
    fds.push_back(pollfd{signals->wake_fd(), POLLIN, 0});
    if (dir.wake_fd() >= 0) fds.push_back(pollfd{dir.wake_fd(), POLLIN, 0});
    for (const auto& link : links) {
      link->flush();
      // POLLOUT is asked for just while bytes wait: a socket with room is writable at once, and
      // poll would not sleep.
      const short out = link->has_output() ? POLLOUT : 0;
      fds.push_back(pollfd{link->fd(), static_cast<short>(POLLIN | out), 0});
    }
    int timeout = static_cast<int>(h.tick_every.count());
    if (dir.needs_polling()) timeout = std::min(timeout, 2000);
    (void)::poll(fds.data(), fds.size(), timeout);
    // Slot 0 is the signals'. The others are read in the order they were filled, so links must not
    // change in between.
    std::size_t i = 1;
    bool folders = false;
    if (dir.wake_fd() >= 0) folders = fds[i++].revents != 0;
    for (const auto& link : links) {
      if (fds[i++].revents == 0) continue;
      for (const LinkEvent& e : link->take()) {
        if (e.kind != LinkEvent::Kind::Status || !link->hello() || !link->status()) continue;
        auto& before = last_of(link.get());
        attach::StatusReport now = *link->status();
        // One take may read several statuses while the link keeps the last, so each event puts
        // back its own door_event. PageStarted and Changed read together give two calls, both with
        // the newer fields.
        now.event = e.door_event;
        if (h.status) h.status(link->hello()->pid, before, now);
        before = now;
      }
    }
    merge_renamed(links);
    // Entries are keyed by address: a later DoorLink could be given the address of one merged away
    // and inherit its status.
    said.erase(std::remove_if(said.begin(), said.end(),
                              [&](const auto& p) {
                                return std::none_of(links.begin(), links.end(), [&](const auto& l) {
                                  return l.get() == p.first;
                                });
                              }),
               said.end());
    for (auto it = links.begin(); it != links.end();) {
      if (!(*it)->closed()) {
        ++it;
        continue;
      }
      auto& last = last_of(it->get());
      // A door that closed before its hello or first status was not announced, so its end is not
      // either.
      if ((*it)->hello() && last && h.gone) h.gone((*it)->hello()->pid, last);
      said.erase(std::remove_if(said.begin(), said.end(),
                                [&](const auto& p) { return p.first == it->get(); }),
                 said.end());
      it = links.erase(it);
    }
    if ((folders && dir.take_changes()) || (dir.needs_polling() && Clock::now() >= next_look)) {
      next_look = Clock::now() + milliseconds(2000);
      dir.scan(links);
    }
    if (h.tick) h.tick();
  }
}

}  // namespace sysop
