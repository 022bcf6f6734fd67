// natterby-sysop's overview: the rows in node order, what each row shows and how, the list for
// scripts, and the line that says how a door ended.

#include "sysop/overview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sysop {
namespace {

using machine::DoorPhase;

// Builds door rows by hand and checks the sysop's overview in its three forms: the tab-separated
// list, the drawn screen and the sentence on a door's end. The screen is read back cell by cell
// through two helpers that take zero-based rows and columns. Sorting is a separate step, done
// before the list is made, and the drawing takes its selection and scroll position from the look
// passed with the rows.
DoorRow row(uint32_t pid, std::optional<uint16_t> node, DoorPhase phase, std::string user,
            std::string reason = "") {
  DoorRow r;
  r.pid = pid;
  // A missing node is stored as 0, so caller_known is what tells it from a real number.
  r.status.caller_known = node.has_value();
  r.status.node = node.value_or(0);
  r.status.phase = phase;
  r.status.user_name = std::move(user);
  r.status.page_reason = std::move(reason);
  r.status.baud = 38400;
  r.status.local = false;
  return r;
}

std::string text_at(const machine::host::attach::ScreenImage& s, int row, int column, int length) {
  std::string out;
  for (int c = column; c < column + length; ++c) {
    // A cell is two bytes, character then attribute: row 4, column 10 of an 80-column screen is at
    // (4 * 80 + 10) * 2 = 660. A position past the image throws.
    out.push_back(s.cells.at(static_cast<std::size_t>((row * s.columns + c) * 2)));
  }
  return out;
}

uint8_t attr_at(const machine::host::attach::ScreenImage& s, int row, int column) {
  return static_cast<uint8_t>(
      s.cells.at(static_cast<std::size_t>((row * s.columns + column) * 2 + 1)));
}

TEST(Overview, RowsGoByNodeAndTheListGivesEachDoorOnALine) {
  std::vector<DoorRow> rows = {row(30, std::nullopt, DoorPhase::Starting, ""),
                               row(20, 12, DoorPhase::Paging, "J\x94rg", "need \x81 help"),
                               row(10, 3, DoorPhase::ReasonPrompt, "Ann Lee", "old reason")};
  // The rows go in with the nodes in reverse order; the door without a node must come last.
  sort_rows(rows);
  EXPECT_EQ(rows[0].pid, 10U);
  EXPECT_EQ(rows[2].pid, 30U);
  // The reason only while paging; code page 437 as UTF-8; a node not told yet as "-".
  EXPECT_EQ(list_text(rows),
            "3\tAnn Lee\treason-prompt\t\n"
            "12\tJ\u00f6rg\tpaging\tneed \u00fc help\n"
            "-\t\tstarting\t\n");
}

TEST(Overview, APagingDoorStandsOutAndTheSelectionIsMarked) {
  std::vector<DoorRow> rows;
  for (uint16_t n = 1; n <= 30; ++n) {
    rows.push_back(row(n, n, n == 2 ? DoorPhase::Paging : DoorPhase::LineChat,
                       "User " + std::to_string(n), n == 2 ? "printer on fire" : ""));
  }
  // 125 seconds must show as 2:05 in the first row.
  rows[0].seconds_left = 125;
  OverviewLook look;
  look.folders = {"/run/user/1000/natterby"};
  look.selected = 0;
  look.message = "Node 9 ended: normal end (exit code 0)";
  const auto screen = draw_overview(rows, look);
  ASSERT_EQ(screen.rows, 25);
  EXPECT_EQ(text_at(screen, 0, 65, 14), "      30 doors");
  EXPECT_EQ(text_at(screen, 4, 0, 7), "\x10    1 ");
  // Three looks are told apart: selected (1Fh), paging (4Eh) and ordinary (07h).
  EXPECT_EQ(attr_at(screen, 4, 10), 0x1F);
  EXPECT_EQ(text_at(screen, 4, 52, 5), " 2:05");
  EXPECT_EQ(text_at(screen, 5, 59, 15), "printer on fire");
  EXPECT_EQ(attr_at(screen, 5, 10), 0x4E);
  EXPECT_EQ(attr_at(screen, 6, 10), 0x07);
  EXPECT_EQ(text_at(screen, 23, 1, 13), "Node 9 ended:");

  // More doors than lines: the rows shown start where the look says.
  look.first_row = 20;
  // selected counts from 0 over all rows, not over the visible ones: index 29 is node 30, which
  // lands on screen row 4 + (29 - 20) = 13.
  look.selected = 29;
  const auto later = draw_overview(rows, look);
  EXPECT_EQ(text_at(later, 4, 1, 5), "   21");
  EXPECT_EQ(text_at(later, 13, 0, 6), "\x10   30");
  // Of 25 rows, 4 above the list and 2 below it are taken, which leaves 19.
  EXPECT_EQ(overview_lines(25), 19);
}

TEST(Overview, HowADoorEnded) {
  const std::vector<std::pair<std::optional<int>, std::string>> cases = {
      {0, "normal end (exit code 0)"},
      {3, "the caller's carrier was lost (exit code 3)"},
      {4, "the caller's time ran out (exit code 4)"},
      {255, "Ctrl-Break (exit code 255)"},
      {143, "ended by signal 15 (exit code 143)"},
      {203, "run-time error 203 (exit code 203)"},
      {std::nullopt, "it went away without a word (killed?)"},
  };
  // 143 is read as 128 + 15, a signal, while 203 and 255 are above 128 too but keep their own
  // meanings.
  for (const auto& [code, text] : cases) EXPECT_EQ(ending_text(code), text);
}

}  // namespace
}  // namespace sysop
