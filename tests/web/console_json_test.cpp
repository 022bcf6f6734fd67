// A door's JSON object as the page reads it: protocol 1.1's page outcome, page age and attached
// count by name, and null where a 1.0 door does not say.

#include "web/console_json.h"

#include <gtest/gtest.h>

namespace web {
namespace {

using machine::PageOutcome;
using machine::host::attach::StatusReport;

TEST(DoorJson, ProtocolOneOneFieldsByNameAndNullFromAnOlderDoor) {
  StatusReport s;
  s.phase = machine::DoorPhase::MailInvitation;
  s.page_reason = "Hi";
  const auto old = door_json(7, s, std::nullopt);
  EXPECT_EQ(old["phase"], "mail_invitation");
  EXPECT_TRUE(old["page_outcome"].is_null());
  EXPECT_TRUE(old["page_age"].is_null());
  EXPECT_TRUE(old["attached"].is_null());

  s.page_age_s = 18;
  s.attached = 2;
  const struct {
    PageOutcome outcome;
    const char* name;
  } cases[] = {{PageOutcome::AnsweredLineChat, "line_chat"},
               {PageOutcome::AnsweredSplitChat, "split_chat"},
               {PageOutcome::CancelledByCaller, "cancelled"},
               {PageOutcome::RanOut, "ran_out"},
               {PageOutcome::CarrierLost, "carrier_lost"},
               {PageOutcome::TimeExpired, "time_expired"},
               {PageOutcome::EndedBySysop, "sysop_ended"},
               {PageOutcome::EndedBySignal, "signal"},
               {PageOutcome::Other, "other"}};
  for (const auto& c : cases) {
    s.page_outcome = c.outcome;
    const auto j = door_json(7, s, 100);
    EXPECT_EQ(j["page_outcome"], c.name);
    EXPECT_EQ(j["page_age"], 18);
    EXPECT_EQ(j["attached"], 2);
  }
}

}  // namespace
}  // namespace web
