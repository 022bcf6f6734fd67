/*
 * Turns door rows into a text-mode screen image or tab-separated lines, and gives the wording for
 * phases, page outcomes and exit codes. For the screen, the rows that fit become strings first,
 * the columns are then measured from those strings, and only after that are cells written through
 * a canvas that drops what falls outside it. Texts stay in code page 437 on that path, one byte
 * per cell; the list converts them to UTF-8. No state is kept between calls: selection, scrolling
 * and terminal size arrive with each draw.
 */
#include "sysop/overview.h"

#include <algorithm>

#include "machine/host/cp437.h"

namespace sysop {
namespace {

using machine::DoorPhase;
namespace cp437 = machine::host::cp437;

// PC text attributes: the high digit is the background, the low one the foreground, so 0x70 is
// black on light grey and 0x1F is white on blue.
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
// overview_lines subtracts this and kRowsAbove, but draw_overview places the fixed rows with
// literal numbers (0 to 3, and screen_rows - 2 and - 1), so a change here needs the same change
// there.
constexpr int kRowsBelow = 2;
constexpr int kMaxUserWidth = 30;

// A column's first cell, counted from 0, and its width in cells; right puts the padding before the
// text instead of after it.
struct Column {
  int at = 0;
  int width = 0;
  bool right = false;
};

class Canvas {
 public:
  // Cells are pairs of character and attribute, filled in full here because put overwrites by
  // index and never grows the string. The braces matter: with parentheses the string would be 32
  // copies of the attribute byte.
  Canvas(int columns, int rows) : columns_(columns), rows_(rows) {
    image_.columns = columns;
    image_.rows = rows;
    image_.cursor_shape = 0x2000;  // hidden
    for (int i = 0; i < columns * rows; ++i) image_.cells += std::string{' ', kRow};
  }
  void fill(int row, uint8_t attr) {
    for (int c = 0; c < columns_; ++c) put(row, c, ' ', attr);
  }
  void text(int row, int column, std::string_view s, uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i) put(row, column + static_cast<int>(i), s[i], attr);
  }
  // Takes its text by value because it cuts it to the column's width. Bytes can be counted as
  // cells since the text is code page 437; UTF-8 would be cut and aligned wrongly.
  void field(int row, const Column& col, std::string s, uint8_t attr) {
    if (static_cast<int>(s.size()) > col.width) s.resize(static_cast<std::size_t>(col.width));
    const int pad = col.right ? col.width - static_cast<int>(s.size()) : 0;
    text(row, col.at + pad, s, attr);
  }
  [[nodiscard]] int columns() const { return columns_; }
  // Moves the image out, so nothing may be drawn on the canvas afterwards.
  machine::host::attach::ScreenImage take() { return std::move(image_); }

 private:
  // Every write ends here and is clipped here, which lets callers pass texts that run over the
  // edge. On 80 columns, row 1 column 2 is cell 82, so its character is byte 164 and its attribute
  // byte 165.
  void put(int row, int column, char c, uint8_t attr) {
    if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
    const auto i = static_cast<std::size_t>((row * columns_ + column) * 2);
    image_.cells[i] = c;
    image_.cells[i + 1] = static_cast<char>(attr);
  }
  int columns_;
  int rows_;
  machine::host::attach::ScreenImage image_;
};

// Minutes are not folded into hours: 125 gives "2:05" and 3725 gives "62:05". A negative time
// shows as "0:00".
std::string clock_text(int32_t seconds) {
  seconds = std::max(seconds, 0);
  const int32_t s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

bool paging(const DoorRow& row) {
  return row.status.phase == DoorPhase::Paging;
}

// The texts of one row, before they are laid out.
struct RowTexts {
  std::string node;
  std::string user;
  std::string baud;
  std::string phase;
  std::string left;
  std::string reason;
};

// Node and speed are shown only once the caller is known; until then the node is "-" and the speed
// empty.
RowTexts texts_of(const DoorRow& row) {
  const auto& s = row.status;
  RowTexts t;
  t.node = s.caller_known ? std::to_string(s.node) : "-";
  t.user = s.user_name;
  t.baud = s.caller_known ? (s.local ? "local" : std::to_string(s.baud)) : "";
  t.phase = phase_name(s.phase);
  if (s.attached.value_or(0) > 0) t.phase += "*";  // a sysop is attached
  t.left = row.seconds_left ? clock_text(*row.seconds_left) : "";
  // Through the chat the reason alone (the phase says the page was answered); after a page
  // that led nowhere, how it ended and its reason.
  t.reason = shown_reason(s);
  // A page that ran out with the reason "disk full" reads "(ran out) disk full" once the door has
  // left the paging phase.
  if (t.reason.empty() && s.page_outcome != machine::PageOutcome::None) {
    t.reason = "(" + outcome_name(s.page_outcome) + ")";
    if (!s.page_reason.empty()) t.reason += " " + s.page_reason;
  }
  return t;
}

// Every column as wide as its widest value (or its header), the user's name up to a bound, and
// the reason in what is left.
struct Layout {
  Column node, user, baud, phase, left, reason;
};

// Starts from minimum widths that hold the header words, so the headers fit even with no rows.
// Only the rows on screen are measured, so columns can shift while scrolling.
Layout layout_of(const std::vector<RowTexts>& rows, int columns) {
  std::size_t node = 4;
  std::size_t user = 4;
  std::size_t baud = 5;
  std::size_t phase = 5;
  std::size_t left = 4;
  for (const RowTexts& t : rows) {
    node = std::max(node, t.node.size());
    user = std::max(user, t.user.size());
    baud = std::max(baud, t.baud.size());
    phase = std::max(phase, t.phase.size());
    left = std::max(left, t.left.size());
  }
  Layout l;
  const auto width = [](std::size_t w) { return static_cast<int>(w); };
  l.node = Column{1, width(node), true};
  l.user = Column{l.node.at + l.node.width + 2, std::min(width(user), kMaxUserWidth)};
  // Room needed right of the user's name: three columns, four gaps of two, and ten cells for the
  // reason with its right margin. At the minimum widths that is 14 + 8 + 10 = 32.
  const int after_user = width(baud) + width(phase) + width(left) + 3 * 2 + 2 + 10;
  // A narrow terminal takes room from the user's name first, so the reason keeps some.
  l.user.width = std::clamp(columns - l.user.at - after_user, 8, l.user.width);
  l.baud = Column{l.user.at + l.user.width + 2, width(baud), true};
  l.phase = Column{l.baud.at + l.baud.width + 2, width(phase)};
  l.left = Column{l.phase.at + l.phase.width + 2, width(left), true};
  l.reason = Column{l.left.at + l.left.width + 2, 0};
  // Leaves the last screen column free. It must not go negative, because field converts the width
  // to an unsigned size when it cuts.
  l.reason.width = std::max(columns - 1 - l.reason.at, 0);
  return l;
}

}  // namespace

// The process id settles equal nodes, so the order of such doors does not depend on the order in
// which they were found.
void sort_rows(std::vector<DoorRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DoorRow& a, const DoorRow& b) {
    if (a.status.caller_known != b.status.caller_known) return a.status.caller_known;
    if (a.status.node != b.status.node) return a.status.node < b.status.node;
    return a.pid < b.pid;
  });
}

// The switch has no default, so a value outside the listed phases gives an empty name. Hyphens
// make the script form a single word.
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
    case DoorPhase::MailInvitation:
      name = "mail invitation";
      break;
    case DoorPhase::Other:
      name = "other";
      break;
  }
  if (for_script) std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string outcome_name(machine::PageOutcome outcome, bool for_script) {
  using machine::PageOutcome;
  std::string name;
  switch (outcome) {
    case PageOutcome::None:
      return "";
    case PageOutcome::AnsweredLineChat:
      name = "answered with line chat";
      break;
    case PageOutcome::AnsweredSplitChat:
      name = "answered with split chat";
      break;
    case PageOutcome::CancelledByCaller:
      name = "cancelled by the caller";
      break;
    case PageOutcome::RanOut:
      name = "ran out";
      break;
    case PageOutcome::CarrierLost:
      name = "carrier lost";
      break;
    case PageOutcome::TimeExpired:
      name = "time expired";
      break;
    case PageOutcome::EndedBySysop:
      name = "ended by the sysop";
      break;
    case PageOutcome::EndedBySignal:
      name = "ended by a signal";
      break;
    case PageOutcome::Other:
      name = "other";
      break;
  }
  if (for_script) std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

// Outside these four phases the result is empty even if the report still carries a reason;
// texts_of adds the reason of an ended page itself.
std::string shown_reason(const machine::host::attach::StatusReport& status) {
  switch (status.phase) {
    case DoorPhase::Paging:
    case DoorPhase::LineChat:
    case DoorPhase::SplitChat:
    case DoorPhase::Shell:
      break;
    default:
      return "";
  }
  // A chat the sysop started without a page has no reason to show (a 1.0 door does not say
  // whether there was one: what it has is shown).
  const bool from_11_door = status.attached.has_value();
  if (status.phase != DoorPhase::Paging && from_11_door && !status.page_age_s) return "";
  return status.page_reason;
}

// Codes 129 to 159 are read as 128 plus a signal number, so 143 gives "ended by signal 15 (exit
// code 143)". Other unlisted codes, such as 200, are reported as run-time errors.
std::string ending_text(std::optional<int> exit_code) {
  if (!exit_code) return "it went away without a word (exit code unknown)";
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
      how = code > 128 && code < 160 ? "ended by signal " + std::to_string(code - 128)
                                     : "run-time error " + std::to_string(code);
  }
  return how + " (exit code " + std::to_string(code) + ")";
}

// The cast keeps bytes from 0x80 up from turning negative where char is signed. One byte can
// become several: 0x82 is é, two bytes in UTF-8.
std::string utf8_of(const std::string& cp437_text) {
  std::string out;
  for (const char c : cp437_text) {
    cp437::append_utf8(out, cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  return out;
}

// Rows come out in the order given, so the caller sorts them first if order matters. The four tabs
// are written even around empty fields, which keeps each field's position fixed.
std::string list_text(const std::vector<DoorRow>& rows) {
  std::string out;
  for (const DoorRow& row : rows) {
    const auto& s = row.status;
    out += s.caller_known ? std::to_string(s.node) : "-";
    out += "\t" + utf8_of(s.user_name) + "\t" + phase_name(s.phase, true) + "\t";
    out += utf8_of(shown_reason(s)) + "\t" + outcome_name(s.page_outcome, true) + "\n";
  }
  return out;
}

// A 25-row screen leaves 19 lines for doors. The lower bound of 1 keeps a tiny terminal from
// giving zero or a negative count.
int overview_lines(int screen_rows) {
  return std::max(1, screen_rows - kRowsAbove - kRowsBelow);
}

// Later writes replace earlier ones in the same cell, so each bar or row is filled with its colour
// before its texts go on.
machine::host::attach::ScreenImage draw_overview(const std::vector<DoorRow>& rows,
                                                 const OverviewLook& look) {
  const int screen_rows = std::max(look.screen_rows, kOverviewMinRows);
  const int columns = std::max(look.screen_columns, kOverviewMinColumns);
  Canvas canvas(columns, screen_rows);
  canvas.fill(0, kBar);
  canvas.text(0, 1, "natterby-sysop", kBar);
  const std::string count = rows.size() == 1 ? "1 door" : std::to_string(rows.size()) + " doors";
  canvas.text(0, columns - 1 - static_cast<int>(count.size()), count, kBar);
  // The program name takes columns 1 to 14, so 16 leaves one blank after it. Cutting at half the
  // width keeps room for the door count on the right.
  if (!look.availability.empty()) {
    canvas.text(0, 16, look.availability.substr(0, static_cast<std::size_t>(columns / 2)), kBar);
  }
  // Uses the row that is otherwise blank above the headers. With three missed pages the newest is
  // shown with "+2 more"; the key hint comes last, so a long note loses it first.
  if (!look.missed.empty()) {
    // The latest first; the rest are counted.
    std::string note = look.missed.back();
    if (look.missed.size() > 1) {
      note += "  (+" + std::to_string(look.missed.size() - 1) + " more: natterby-sysop --list)";
    }
    note += "  M: seen";
    canvas.fill(2, kPaging);
    canvas.text(2, 1, note.substr(0, static_cast<std::size_t>(columns - 2)), kPaging);
  }
  std::string where = "Doors in ";
  for (std::size_t i = 0; i < look.folders.size(); ++i) {
    where += (i > 0 ? " and " : "") + look.folders[i];
  }
  canvas.text(1, 1, where.substr(0, static_cast<std::size_t>(columns - 2)), kFolder);

  const int lines = overview_lines(screen_rows);
  std::vector<RowTexts> shown;
  // Stops at the first index outside rows, so shown[i] always belongs to rows[first_row + i]; the
  // drawing loop below relies on that.
  for (int i = 0; i < lines; ++i) {
    const int index = look.first_row + i;
    if (index < 0 || index >= static_cast<int>(rows.size())) break;
    shown.push_back(texts_of(rows[static_cast<std::size_t>(index)]));
  }
  const Layout l = layout_of(shown, columns);
  canvas.field(3, l.node, "Node", kHeader);
  canvas.field(3, l.user, "User", kHeader);
  canvas.field(3, l.baud, "Bps", kHeader);
  canvas.field(3, l.phase, "Phase", kHeader);
  canvas.field(3, l.left, "Left", kHeader);
  canvas.field(3, l.reason, "Reason", kHeader);

  if (rows.empty()) {
    canvas.text(kRowsAbove, 1, "No door is running. A door started by the BBS shows here.", kRow);
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const int index = look.first_row + static_cast<int>(i);
    const DoorRow& row = rows[static_cast<std::size_t>(index)];
    const RowTexts& t = shown[i];
    const int at = kRowsAbove + static_cast<int>(i);
    const bool selected = index == look.selected;
    // A paging door stays recognisable when selected: yellow instead of white on the blue
    // selection bar.
    const uint8_t attr =
        selected ? (paging(row) ? kSelectedPaging : kSelected) : (paging(row) ? kPaging : kRow);
    canvas.fill(at, attr);
    // Byte 0x10 is the right-pointing triangle in code page 437. Column 0 is free for it because
    // the node column starts at 1.
    if (selected) canvas.text(at, 0, "\x10", attr);
    canvas.field(at, l.node, t.node, attr);
    canvas.field(at, l.user, t.user, attr);
    canvas.field(at, l.baud, t.baud, attr);
    canvas.field(at, l.phase, t.phase, attr);
    canvas.field(at, l.left, t.left, attr);
    canvas.field(at, l.reason, t.reason, attr);
  }
  canvas.text(screen_rows - 2, 1, look.message.substr(0, static_cast<std::size_t>(columns - 2)),
              kMessage);
  canvas.fill(screen_rows - 1, kBar);
  // 0x18 and 0x19 are the up and down arrows in code page 437. The text is longer than the
  // narrowest screen, where its end is clipped.
  canvas.text(screen_rows - 1, 1,
              "\x18\x19 or node number: choose   Enter: attach   Ctrl-]: back here   Esc: quit",
              kBar);
  return canvas.take();
}

}  // namespace sysop
