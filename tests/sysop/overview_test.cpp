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
  using machine::PageOutcome;
  std::vector<DoorRow> rows = {row(30, std::nullopt, DoorPhase::Starting, ""),
                               row(20, 12, DoorPhase::Paging, "J\x94rg", "need \x81 help"),
                               row(10, 3, DoorPhase::ReasonPrompt, "Ann Lee", "old reason"),
                               row(40, 5, DoorPhase::MailInvitation, "Bo Ek", "gone"),
                               row(50, 6, DoorPhase::SplitChat, "Cy", "answered"),
                               row(60, 7, DoorPhase::LineChat, "Di", "")};
  rows[3].status.page_outcome = PageOutcome::RanOut;
  rows[4].status.page_outcome = PageOutcome::AnsweredSplitChat;
  for (auto& r : rows) {
    r.status.attached = 0;  // a 1.1 door
    if (!r.status.page_reason.empty()) r.status.page_age_s = 30;
  }
  sort_rows(rows);
  EXPECT_EQ(rows[0].pid, 10U);
  EXPECT_EQ(rows[5].pid, 30U);
  // The reason while the page rings and through its chat; how the last page ended; code
  // page 437 as UTF-8; a node not told yet as "-".
  EXPECT_EQ(list_text(rows),
            "3\tAnn Lee\treason-prompt\t\t\n"
            "5\tBo Ek\tmail-invitation\t\tran-out\n"
            "6\tCy\tsplit-chat\tanswered\tanswered-with-split-chat\n"
            "7\tDi\tline-chat\t\t\n"
            "12\tJ\u00f6rg\tpaging\tneed \u00fc help\t\n"
            "-\t\tstarting\t\t\n");
}

// Where the row of a node is on the screen, and its text.
std::string row_text(const machine::host::attach::ScreenImage& s, int row) {
  return text_at(s, row, 0, s.columns);
}

TEST(Overview, APagingDoorStandsOutAndTheSelectionIsMarked) {
  std::vector<DoorRow> rows;
  for (uint16_t n = 1; n <= 30; ++n) {
    rows.push_back(row(n, n, n == 2 ? DoorPhase::Paging : DoorPhase::LineChat,
                       "User " + std::to_string(n), n == 2 ? "printer on fire" : ""));
  }
  rows[0].seconds_left = 125;
  OverviewLook look;
  look.folders = {"/run/user/1000/natterby"};
  look.selected = 0;
  look.message = "Node 9 ended: normal end (exit code 0)";
  const auto screen = draw_overview(rows, look);
  ASSERT_EQ(screen.rows, 25);
  ASSERT_EQ(screen.columns, 80);
  EXPECT_EQ(text_at(screen, 0, 65, 14), "      30 doors");
  EXPECT_EQ(text_at(screen, 4, 0, 5), "\x10   1");
  EXPECT_EQ(attr_at(screen, 4, 10), 0x1F);
  EXPECT_NE(row_text(screen, 4).find(" 2:05 "), std::string::npos);
  EXPECT_NE(row_text(screen, 5).find("printer on fire"), std::string::npos);
  EXPECT_EQ(attr_at(screen, 5, 10), 0x4E);
  EXPECT_EQ(attr_at(screen, 6, 10), 0x07);
  EXPECT_EQ(text_at(screen, 23, 1, 13), "Node 9 ended:");

  // More doors than lines: the rows shown start where the look says.
  look.first_row = 20;
  look.selected = 29;
  const auto later = draw_overview(rows, look);
  EXPECT_EQ(text_at(later, 4, 1, 4), "  21");
  EXPECT_EQ(text_at(later, 13, 0, 5), "\x10  30");
  EXPECT_EQ(overview_lines(25), 19);
}

// The overview takes the terminal's whole size, and each column is as wide as its values; a
// terminal smaller than the smallest overview gets that, always the same.
TEST(Overview, FillsTheTerminalWithColumnsThatFitTheirValues) {
  std::vector<DoorRow> rows{row(1, 1, DoorPhase::MailInvitation, "Ann Lee", "why"),
                            row(2, 65535, DoorPhase::Paging, std::string(40, 'u'), "x")};
  rows[0].seconds_left = 255 * 60 + 59;
  rows[1].status.baud = 115200;
  OverviewLook look;
  look.screen_rows = 43;
  look.screen_columns = 132;
  const auto wide = draw_overview(rows, look);
  ASSERT_EQ(wide.columns, 132);
  ASSERT_EQ(wide.rows, 43);
  EXPECT_EQ(text_at(wide, 42, 1, 2), "\x18\x19");  // the help bar is at the bottom
  EXPECT_EQ(attr_at(wide, 42, 0), 0x70);
  const std::string first = row_text(wide, 4);
  EXPECT_NE(first.find("mail invitation"), std::string::npos) << first;
  EXPECT_NE(first.find("255:59"), std::string::npos) << first;
  const std::string second = row_text(wide, 5);
  EXPECT_NE(second.find("65535"), std::string::npos) << second;
  EXPECT_NE(second.find("115200"), std::string::npos) << second;

  look.screen_rows = 5;
  look.screen_columns = 20;
  const auto tiny = draw_overview(rows, look);
  EXPECT_EQ(tiny.columns, kOverviewMinColumns);
  EXPECT_EQ(tiny.rows, kOverviewMinRows);
}

TEST(Overview, HowADoorEnded) {
  const std::vector<std::pair<std::optional<int>, std::string>> cases = {
      {0, "normal end (exit code 0)"},
      {3, "the caller's carrier was lost (exit code 3)"},
      {4, "the caller's time ran out (exit code 4)"},
      {255, "Ctrl-Break (exit code 255)"},
      {143, "ended by signal 15 (exit code 143)"},
      {203, "run-time error 203 (exit code 203)"},
      {std::nullopt, "it went away without a word (exit code unknown)"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ending_text(code), text);
}

}  // namespace
}  // namespace sysop
