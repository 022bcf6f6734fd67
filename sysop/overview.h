#pragma once
// The overview of the doors in the sysop folder: one row per door with its node, caller,
// speed, phase, time left and, while it pages, the page's reason; as a text screen for the
// terminal and as plain lines for --list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/attach_protocol.h"

namespace sysop {

struct DoorRow {
  uint32_t pid = 0;
  std::string socket_name;
  machine::host::attach::StatusReport status;
  std::optional<int32_t> seconds_left;
};

// Nodes in order; doors that have not told their node yet come last.
void sort_rows(std::vector<DoorRow>& rows);

// "reason prompt", "paging", ...; for scripts with hyphens ("reason-prompt").
std::string phase_name(machine::DoorPhase phase, bool for_script = false);
// How a page ended: "ran out", "answered with split chat", ...; "" for none yet.
std::string outcome_name(machine::PageOutcome outcome, bool for_script = false);
// The call's last page's reason, while it rings and through the chat it led to; "" else.
std::string shown_reason(const machine::host::attach::StatusReport& status);
// How a door ended, by its exit code, for a sysop: "normal end (exit code 0)".
std::string ending_text(std::optional<int> exit_code);
// A code page 437 text in UTF-8.
std::string utf8_of(const std::string& cp437_text);

// --list: one line per door, fields separated by tabs: node (- while unknown), user, phase,
// the page's reason (as shown_reason gives it), how the call's last page ended (empty while
// there is none, or it rings).
std::string list_text(const std::vector<DoorRow>& rows);

struct OverviewLook {
  std::vector<std::string> folders;
  int selected = 0;      // row index
  std::string message;   // the last news: a door ended, a refusal
  int screen_rows = 25;  // the terminal's
  int screen_columns = 80;
  // Page of rows shown when there are more doors than lines.
  int first_row = 0;
  // The pages nobody answered, not yet marked seen (code page 437), shown at the top.
  std::vector<std::string> missed;
  // The sysop's availability for the alerts, on the top bar.
  std::string availability;
};

// The smallest overview drawn; a smaller terminal shows its top left part and says so.
inline constexpr int kOverviewMinColumns = 60;
inline constexpr int kOverviewMinRows = 8;
// The overview as a PC text screen of the terminal's size (at least the smallest).
machine::host::attach::ScreenImage draw_overview(const std::vector<DoorRow>& rows,
                                                 const OverviewLook& look);
// How many door rows fit on a screen of that many rows.
int overview_lines(int screen_rows);

}  // namespace sysop
