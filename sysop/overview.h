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
// How a door ended, by its exit code, for a sysop: "normal end (exit code 0)".
std::string ending_text(std::optional<int> exit_code);
// A code page 437 text in UTF-8.
std::string utf8_of(const std::string& cp437_text);

// --list: one line per door, fields separated by tabs: node (- while unknown), user, phase,
// the page's reason (empty unless paging).
std::string list_text(const std::vector<DoorRow>& rows);

struct OverviewLook {
  std::vector<std::string> folders;
  int selected = 0;      // row index
  std::string message;   // the last news: a door ended, a refusal
  int screen_rows = 25;  // the terminal's
  // Page of rows shown when there are more doors than lines.
  int first_row = 0;
};

inline constexpr int kOverviewColumns = 80;
// The overview as a PC text screen, 80 columns and look.screen_rows rows.
machine::host::attach::ScreenImage draw_overview(const std::vector<DoorRow>& rows,
                                                 const OverviewLook& look);
// How many door rows fit on a screen of that many rows.
int overview_lines(int screen_rows);

}  // namespace sysop
