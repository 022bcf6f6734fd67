/*
 * Turns the difference between a door's last status and its new one into JSON lines. status_events
 * starts each object with head, adds the event's own fields and lets line write it out; gone_event
 * does the same once the connection has ended. Nothing is kept between calls, so the caller must
 * pass the previous status each time, or a known door would be announced as new.
 */
#include "sysop/door_events.h"

#include <array>
#include <ctime>
#include <nlohmann/json.hpp>

#include "sysop/overview.h"

namespace sysop {
namespace {

using machine::DoorEvent;
namespace attach = machine::host::attach;

nlohmann::json head(const char* event, uint32_t pid, const attach::StatusReport& s, int64_t t) {
  const auto secs = static_cast<std::time_t>(t);
  std::tm tm{};
  (void)::gmtime_r(&secs, &tm);
  std::array<char, 32> when{};
  (void)std::strftime(when.data(), when.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return nlohmann::json{
      {"version", kEventsVersion},
      {"time", when.data()},
      {"event", event},
      {"pid", pid},
      {"node", s.caller_known ? nlohmann::json(s.node) : nlohmann::json(nullptr)}};
}

// An indent of -1 keeps the object on one line, and bytes that are not valid UTF-8 are replaced,
// where dump would otherwise throw.
std::string line(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string phase_key(machine::DoorPhase phase) {
  std::string name = phase_name(phase, true);
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

std::vector<std::string> status_events(uint32_t pid,
                                       const std::optional<attach::StatusReport>& before,
                                       const attach::StatusReport& now, int64_t t) {
  std::vector<std::string> out;
  if (!before) {
    auto j = head("door_appeared", pid, now, t);
    j["phase"] = phase_key(now.phase);
    j["user"] = utf8_of(now.user_name);
    j["alias"] = utf8_of(now.alias);
    out.push_back(line(j));
  } else if (before->phase != now.phase) {
    auto j = head("phase", pid, now, t);
    j["phase"] = phase_key(now.phase);
    j["previous"] = phase_key(before->phase);
    out.push_back(line(j));
  }
  // Not an else: one status can give several lines, so a new door whose first status is
  // PageStarted gives door_appeared and then page_started.
  if (now.event == DoorEvent::PageStarted) {
    auto j = head("page_started", pid, now, t);
    j["user"] = utf8_of(now.user_name);
    j["alias"] = utf8_of(now.alias);
    j["reason"] = utf8_of(now.page_reason);
    out.push_back(line(j));
  }
  // Keeps an outcome from being told twice: if PageEnded already brought it, an Ended status that
  // repeats it matches before and adds no line. A door that ends in mid-page goes from None to an
  // outcome, and that is told.
  const bool outcome_new =
      now.page_outcome != machine::PageOutcome::None &&
      (!before || before->page_outcome != now.page_outcome || now.event == DoorEvent::PageEnded);
  if ((now.event == DoorEvent::PageEnded || (now.event == DoorEvent::Ended && outcome_new)) &&
      now.page_outcome != machine::PageOutcome::None) {
    auto j = head("page_ended", pid, now, t);
    j["outcome"] = machine::page_outcome_key(now.page_outcome);
    j["reason"] = utf8_of(now.page_reason);
    out.push_back(line(j));
  }
  if (before && now.attached && before->attached != now.attached) {
    auto j = head("attached", pid, now, t);
    j["attached"] = *now.attached;
    out.push_back(line(j));
  }
  return out;
}

std::string gone_event(uint32_t pid, const std::optional<attach::StatusReport>& last, int64_t t) {
  const attach::StatusReport s = last.value_or(attach::StatusReport{});
  auto j = head("door_ended", pid, s, t);
  // The code counts only when the last status was Ended; a connection that broke after some other
  // status gives the string instead of a number.
  if (last && last->event == DoorEvent::Ended) {
    j["exit_code"] = last->exit_code.value_or(0);
  } else {
    j["exit_code"] = "unknown";
  }
  return line(j);
}

}  // namespace sysop
