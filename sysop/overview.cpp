/*
 * Turns the known doors into text for a sysop, either as a PC text screen image or as
 * tab-separated lines. draw_overview keeps the rows in the order given and paints them on a
 * Canvas, from the title bar down to the help line; the caller chooses the selection and the
 * scroll position in OverviewLook. list_text builds its lines from the same rows and phase names.
 * Nothing here keeps state between calls, so a drawing depends on its arguments alone.
 */
#include "sysop/overview.h"

#include <algorithm>

#include "machine/host/cp437.h"

namespace sysop {
namespace {

using machine::DoorPhase;
namespace cp437 = machine::host::cp437;

// An attribute holds the background in its high four bits and the foreground in its low four. A
// paging row stays yellow when selected, going from 0x4E to 0x1E, while an ordinary selected row
// gets 0x1F.
constexpr uint8_t kBar = 0x70;
constexpr uint8_t kFolder = 0x08;
constexpr uint8_t kHeader = 0x0B;
constexpr uint8_t kRow = 0x07;
constexpr uint8_t kPaging = 0x4E;  // yellow on red
constexpr uint8_t kSelected = 0x1F;
constexpr uint8_t kSelectedPaging = 0x1E;
constexpr uint8_t kMessage = 0x0E;
// Rows above the doors (title, folder, blank, header) and below them (message, help).
constexpr int kRowsAbove = 4;
constexpr int kRowsBelow = 2;

struct Column {
  int at = 0;
  int width = 0;
  bool right = false;
};
// The fields must not overlap, and the last must end within the 80 columns: kReason starts at 59
// and is 21 wide, so it fills 59 to 79. kPhase is just wide enough for "reason prompt".
constexpr Column kNode{1, 5, true};
constexpr Column kUser{8, 20};
constexpr Column kBaud{29, 7, true};
constexpr Column kPhase{38, 13};
constexpr Column kLeft{52, 5, true};
constexpr Column kReason{59, 21};

// Cells lie row by row, two bytes each: the character, then its attribute. After the constructor
// all drawing goes through put, which drops whatever falls outside the image.
class Canvas {
 public:
  explicit Canvas(int rows) : rows_(rows) {
    image_.columns = kOverviewColumns;
    image_.rows = rows;
    image_.cursor_shape = 0x2000;  // hidden
    for (int i = 0; i < kOverviewColumns * rows; ++i) image_.cells += std::string{' ', kRow};
  }
  void fill(int row, uint8_t attr) {
    for (int c = 0; c < kOverviewColumns; ++c) put(row, c, ' ', attr);
  }
  void text(int row, int column, std::string_view s, uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i) put(row, column + static_cast<int>(i), s[i], attr);
  }
  // A text too long for its column loses its end, so it can't run into the next field.
  // Right-aligned text is moved in instead: node "12" in kNode has 3 columns to spare and starts
  // at column 4.
  void field(int row, const Column& col, std::string s, uint8_t attr) {
    if (static_cast<int>(s.size()) > col.width) s.resize(static_cast<std::size_t>(col.width));
    const int pad = col.right ? col.width - static_cast<int>(s.size()) : 0;
    text(row, col.at + pad, s, attr);
  }
  // Moves the image out, so nothing may be drawn on the canvas afterwards.
  machine::host::attach::ScreenImage take() { return std::move(image_); }

 private:
  void put(int row, int column, char c, uint8_t attr) {
    if (row < 0 || row >= rows_ || column < 0 || column >= kOverviewColumns) return;
    // Row 1, column 2 is cell 82, which starts at byte 164.
    const auto i = static_cast<std::size_t>((row * kOverviewColumns + column) * 2);
    image_.cells[i] = c;
    image_.cells[i + 1] = static_cast<char>(attr);
  }
  int rows_;
  machine::host::attach::ScreenImage image_;
};

// 125 seconds give "2:05"; a negative time shows as "0:00". Minutes are not carried into hours.
std::string clock_text(int32_t seconds) {
  seconds = std::max(seconds, 0);
  const int32_t s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

bool paging(const DoorRow& row) {
  return row.status.phase == DoorPhase::Paging;
}

}  // namespace

void sort_rows(std::vector<DoorRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DoorRow& a, const DoorRow& b) {
    // A known caller goes first whatever the node numbers say. The pid settles equal nodes, so
    // such rows don't swap places between drawings.
    if (a.status.caller_known != b.status.caller_known) return a.status.caller_known;
    if (a.status.node != b.status.node) return a.status.node < b.status.node;
    return a.pid < b.pid;
  });
}

std::string phase_name(DoorPhase phase, bool for_script) {
  std::string name;
  switch (phase) {
    case DoorPhase::Starting:
      name = "starting";
      break;
    case DoorPhase::ReasonPrompt:
      name = "reason prompt";
      break;
    case DoorPhase::Paging:
      name = "paging";
      break;
    case DoorPhase::LineChat:
      name = "line chat";
      break;
    case DoorPhase::SplitChat:
      name = "split chat";
      break;
    case DoorPhase::Shell:
      name = "shell";
      break;
    case DoorPhase::Ending:
      name = "ending";
      break;
  }
  if (for_script) std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ending_text(std::optional<int> exit_code) {
  if (!exit_code) return "it went away without a word (killed?)";
  const int code = *exit_code;
  std::string how;
  switch (code) {
    case 0:
      how = "normal end";
      break;
    case 1:
      how = "the caller's port could not be used";
      break;
    case 2:
      how = "a drop file could not be opened";
      break;
    case 3:
      how = "the caller's carrier was lost";
      break;
    case 4:
      how = "the caller's time ran out";
      break;
    case 255:
      how = "Ctrl-Break";
      break;
    default:
      // Only 129 to 159 are read as signals: 143 is signal 15, while 128 and 200 are run-time
      // errors.
      how = code > 128 && code < 160 ? "ended by signal " + std::to_string(code - 128)
                                     : "run-time error " + std::to_string(code);
  }
  return how + " (exit code " + std::to_string(code) + ")";
}

std::string utf8_of(const std::string& cp437_text) {
  std::string out;
  for (const char c : cp437_text) {
    // Without the cast, characters above 127 would be negative where char is signed.
    cp437::append_utf8(out, cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  return out;
}

std::string list_text(const std::vector<DoorRow>& rows) {
  std::string out;
  for (const DoorRow& row : rows) {
    const auto& s = row.status;
    out += s.caller_known ? std::to_string(s.node) : "-";
    out += "\t" + utf8_of(s.user_name) + "\t" + phase_name(s.phase, true) + "\t";
    // The tab before the reason is already written, so a door that isn't paging still gets its
    // fourth field, an empty one.
    if (paging(row)) out += utf8_of(s.page_reason);
    out += "\n";
  }
  return out;
}

int overview_lines(int screen_rows) {
  // A 25-row screen holds 19 doors. The result is at least 1, so scrolling and paging by it still
  // work on a tiny terminal.
  return std::max(1, screen_rows - kRowsAbove - kRowsBelow);
}

machine::host::attach::ScreenImage draw_overview(const std::vector<DoorRow>& rows,
                                                 const OverviewLook& look) {
  // A terminal with fewer than 7 rows still gets a 7-row image, which keeps one door row, the
  // message and the help line apart.
  const int screen_rows = std::max(look.screen_rows, kRowsAbove + kRowsBelow + 1);
  Canvas canvas(screen_rows);
  canvas.fill(0, kBar);
  canvas.text(0, 1, "natterby-sysop", kBar);
  const std::string count = rows.size() == 1 ? "1 door" : std::to_string(rows.size()) + " doors";
  // The count ends one column short of the right edge: "3 doors" is 7 long and starts at column
  // 72.
  canvas.text(0, kOverviewColumns - 1 - static_cast<int>(count.size()), count, kBar);
  std::string where = "Doors in ";
  for (std::size_t i = 0; i < look.folders.size(); ++i) {
    where += (i > 0 ? " and " : "") + look.folders[i];
  }
  canvas.text(1, 1, where.substr(0, kOverviewColumns - 2), kFolder);
  canvas.field(3, kNode, "Node", kHeader);
  canvas.field(3, kUser, "User", kHeader);
  canvas.field(3, kBaud, "Bps", kHeader);
  canvas.field(3, kPhase, "Phase", kHeader);
  canvas.field(3, kLeft, "Left", kHeader);
  canvas.field(3, kReason, "Reason", kHeader);

  if (rows.empty()) {
    canvas.text(kRowsAbove, 1, "No door is running. A door started by the BBS shows here.", kRow);
  }
  const int lines = overview_lines(screen_rows);
  for (int i = 0; i < lines; ++i) {
    const int index = look.first_row + i;
    if (index < 0 || index >= static_cast<int>(rows.size())) break;
    const DoorRow& row = rows[static_cast<std::size_t>(index)];
    const int at = kRowsAbove + i;
    const bool selected = index == look.selected;
    const uint8_t attr =
        selected ? (paging(row) ? kSelectedPaging : kSelected) : (paging(row) ? kPaging : kRow);
    // The whole line is coloured first, because the fields write only their own characters and
    // leave the gaps between them.
    canvas.fill(at, attr);
    if (selected) canvas.text(at, 0, "\x10", attr);
    const auto& s = row.status;
    canvas.field(at, kNode, s.caller_known ? std::to_string(s.node) : "-", attr);
    canvas.field(at, kUser, s.user_name, attr);
    canvas.field(at, kBaud, s.caller_known ? (s.local ? "local" : std::to_string(s.baud)) : "",
                 attr);
    canvas.field(at, kPhase, phase_name(s.phase), attr);
    canvas.field(at, kLeft, row.seconds_left ? clock_text(*row.seconds_left) : "", attr);
    if (paging(row)) canvas.field(at, kReason, s.page_reason, attr);
  }
  canvas.text(screen_rows - 2, 1, look.message.substr(0, kOverviewColumns - 2), kMessage);
  canvas.fill(screen_rows - 1, kBar);
  canvas.text(screen_rows - 1, 1,
              "\x18\x19 or node number: choose   Enter: attach   Ctrl-]: back here   Esc: quit",
              kBar);
  return canvas.take();
}

}  // namespace sysop
