#pragma once
// natterby-sysop --events: one JSON object per line for each thing that happens at the doors,
// for scripts and chat bots. Every line has "version" (1), "time" (UTC, ISO 8601), "event",
// "pid" and "node" (null before the door told it); then by event:
//   door_appeared  phase, user, alias
//   phase          phase, previous
//   page_started   user, alias, reason
//   page_ended     outcome, reason
//   attached       attached (how many clients are attached to its screen)
//   door_ended     exit_code (a number, or "unknown" for a door that vanished)
// Fields are only ever added.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/attach_protocol.h"

namespace sysop {

inline constexpr int kEventsVersion = 1;

// The lines for a door's new status (before: what it said last, none for a new door).
std::vector<std::string> status_events(
    uint32_t pid, const std::optional<machine::host::attach::StatusReport>& before,
    const machine::host::attach::StatusReport& now, int64_t unix_time);
// The line for a door whose connection ended.
std::string gone_event(uint32_t pid, const std::optional<machine::host::attach::StatusReport>& last,
                       int64_t unix_time);

// The phase's name in JSON: "reason_prompt", "mail_invitation", "other", ...
std::string phase_key(machine::DoorPhase phase);

}  // namespace sysop
