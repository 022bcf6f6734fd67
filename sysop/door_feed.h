#pragma once
// The doors' status for a client without a terminal (natterby-sysop --watch and --events):
// every door in the sysop folders watched, each status and each end handed on as it comes.
// It sleeps in one poll until a door or a folder says something, so idle doors cost nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "machine/host/attach_protocol.h"
#include "sysop/sysop_app.h"

namespace sysop {

struct FeedHandlers {
  // A door said how it stands; before is what it said last (none: the door is new).
  std::function<void(uint32_t pid, const std::optional<machine::host::attach::StatusReport>& before,
                     const machine::host::attach::StatusReport& now)>
      status;
  // Its connection ended: last is its last status (event Ended when it said how it ended).
  std::function<void(uint32_t pid, const std::optional<machine::host::attach::StatusReport>& last)>
      gone;
  // Called at least every tick_every while nothing happens (and after every wake).
  std::function<void()> tick;
  std::chrono::milliseconds tick_every{2000};
  // A folder or door problem, a sentence.
  std::function<void(const std::string&)> problem;
};

// Until SIGINT, SIGTERM or SIGHUP; the exit code.
int run_feed(const SysopOptions& options, const FeedHandlers& handlers);

}  // namespace sysop
