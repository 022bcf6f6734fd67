/*
 * Turns a door's status report into the JSON object that the browser console shows. door_json()
 * builds the object and relies on the other functions for phase names, outcome names and text
 * conversion. Values a report does not hold become null, so the keys are the same for every door.
 */
#include "web/console_json.h"

#include "machine/host/cp437.h"

namespace web {

std::string cp437_to_utf8(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The cast matters where char is signed: byte 0x82 would otherwise be negative, not 130, which
    // is é in code page 437.
    machine::host::cp437::append_utf8(out,
                                      machine::host::cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  return out;
}

std::string phase_name(machine::DoorPhase phase) {
  using machine::DoorPhase;
  switch (phase) {
    case DoorPhase::Starting:
      return "starting";
    case DoorPhase::ReasonPrompt:
      return "reason_prompt";
    case DoorPhase::Paging:
      return "paging";
    case DoorPhase::LineChat:
      return "line_chat";
    case DoorPhase::SplitChat:
      return "split_chat";
    case DoorPhase::Shell:
      return "shell";
    case DoorPhase::Ending:
      return "ending";
    case DoorPhase::MailInvitation:
      return "mail_invitation";
    case DoorPhase::Other:
      return "other";
  }
  // Reached by a value outside the enumerators. With no default label in the switch, a compiler
  // can warn about a new phase that has no name.
  return "other";
}

std::optional<std::string> page_outcome_name(machine::PageOutcome outcome) {
  using machine::PageOutcome;
  switch (outcome) {
    case PageOutcome::None:
      // No value here becomes null in door_json(), which sets it apart from "other".
      return std::nullopt;
    case PageOutcome::AnsweredLineChat:
      return "line_chat";
    case PageOutcome::AnsweredSplitChat:
      return "split_chat";
    case PageOutcome::CancelledByCaller:
      return "cancelled";
    case PageOutcome::RanOut:
      return "ran_out";
    case PageOutcome::CarrierLost:
      return "carrier_lost";
    case PageOutcome::TimeExpired:
      return "time_expired";
    case PageOutcome::EndedBySysop:
      return "sysop_ended";
    case PageOutcome::EndedBySignal:
      return "signal";
    case PageOutcome::Other:
      break;
  }
  return "other";
}

nlohmann::json door_json(uint32_t pid, const machine::host::attach::StatusReport& status,
                         std::optional<int32_t> seconds_left) {
  nlohmann::json j;
  j["id"] = pid;
  // Null until the caller is known, so the page does not take the report's number for a real node.
  j["node"] = status.caller_known ? nlohmann::json(status.node) : nlohmann::json(nullptr);
  j["phase"] = phase_name(status.phase);
  j["user"] = cp437_to_utf8(status.user_name);
  j["alias"] = cp437_to_utf8(status.alias);
  j["reason"] = cp437_to_utf8(status.page_reason);
  j["local"] = status.local;
  j["baud"] = status.baud;
  j["access_level"] = status.access_level;
  // Comes from the parameter and not from the report, so a caller can pass none for a door that
  // has ended.
  j["seconds_left"] = seconds_left ? nlohmann::json(*seconds_left) : nlohmann::json(nullptr);
  j["exit_code"] = status.exit_code ? nlohmann::json(*status.exit_code) : nlohmann::json(nullptr);
  const auto outcome = page_outcome_name(status.page_outcome);
  j["page_outcome"] = outcome ? nlohmann::json(*outcome) : nlohmann::json(nullptr);
  j["page_age"] = status.page_age_s ? nlohmann::json(*status.page_age_s) : nlohmann::json(nullptr);
  j["attached"] = status.attached ? nlohmann::json(*status.attached) : nlohmann::json(nullptr);
  return j;
}

}  // namespace web
