/*
 * Turns a program's exit code into the way its page ended, and translates outcomes to and from
 * their JSON names. Both name functions search the same table, so each name in it reads back as
 * the outcome it was written for.
 */
#include "machine/door_status.h"

namespace machine {

PageOutcome page_outcome_at_end(int exit_code) {
  switch (exit_code) {
    case 0:    // F2 hangs up and F10 ends the door, both with 0
    case 255:  // Ctrl-Break at the sysop's keyboard
      return PageOutcome::EndedBySysop;
    case 3:
      return PageOutcome::CarrierLost;
    case 4:
      return PageOutcome::TimeExpired;
    default:
      // Codes 129 to 159 follow the shell's convention of 128 plus the signal number: 143
      // (SIGTERM, 15) is EndedBySignal, while 128 and 160 are Other.
      return exit_code > 128 && exit_code < 160 ? PageOutcome::EndedBySignal : PageOutcome::Other;
  }
}

namespace {

struct OutcomeKey {
  PageOutcome outcome;
  const char* key;
};
constexpr OutcomeKey kOutcomeKeys[] = {
    {PageOutcome::AnsweredLineChat, "line_chat"},
    {PageOutcome::AnsweredSplitChat, "split_chat"},
    {PageOutcome::CancelledByCaller, "cancelled"},
    {PageOutcome::RanOut, "ran_out"},
    {PageOutcome::CarrierLost, "carrier_lost"},
    {PageOutcome::TimeExpired, "time_expired"},
    {PageOutcome::EndedBySysop, "sysop_ended"},
    {PageOutcome::EndedBySignal, "signal"},
    {PageOutcome::Other, "other"},
};

}  // namespace

const char* page_outcome_key(PageOutcome outcome) {
  for (const auto& k : kOutcomeKeys) {
    if (k.outcome == outcome) return k.key;
  }
  // None has no row in the table, so its empty name is made here.
  return outcome == PageOutcome::None ? "" : "other";
}

PageOutcome page_outcome_of_key(std::string_view key) {
  for (const auto& k : kOutcomeKeys) {
    if (key == k.key) return k.outcome;
  }
  // Empty text matches no row and gives Other, not None.
  return PageOutcome::Other;
}

bool page_missed(PageOutcome outcome) {
  // Answered, or ended at the sysop's own keyboard: the sysop was there.
  return outcome != PageOutcome::None && outcome != PageOutcome::AnsweredLineChat &&
         outcome != PageOutcome::AnsweredSplitChat && outcome != PageOutcome::EndedBySysop;
}

}  // namespace machine
