#include "machine/host/screen_replay.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "machine/host/cp437.h"
#include "machine/host/terminfo_library.h"

namespace machine::host {
namespace {

// A capability's string without its padding ("$<5>"): the terminals this runs on need none,
// and the text goes out in one write.
std::optional<std::string> capability(const TerminfoLibrary& terminfo, const char* name) {
  const char* s = terminfo.tigetstr(name);
  // (char*)-1 is the terminal library's own answer for a name that is no string capability.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::nullopt;
  std::string out;
  for (const char* p = s; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      // Landing on the '>' lets the loop's own step go past it, so "ab$<5>c" gives "abc". A "$<"
      // that is never closed is kept as ordinary text.
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

class Painter {
 public:
  explicit Painter(const TerminfoLibrary& terminfo) : terminfo_(terminfo) {
    cup_ = capability(terminfo, "cup");
    sgr0_ = capability(terminfo, "sgr0").value_or("");
    bold_ = capability(terminfo, "bold").value_or("");
    blink_ = capability(terminfo, "blink").value_or("");
    rev_ = capability(terminfo, "rev").value_or("");
    smul_ = capability(terminfo, "smul").value_or("");
    setaf_ = capability(terminfo, "setaf");
    setab_ = capability(terminfo, "setab");
    ind_ = capability(terminfo, "ind").value_or("\n");
    // Writing the bottom-right cell scrolls a terminal that wraps at once.
    corner_scrolls_ = terminfo.tigetflag("am") > 0 && terminfo.tigetflag("xenl") <= 0;
  }

  [[nodiscard]] bool can_place() const { return cup_.has_value(); }
  [[nodiscard]] bool corner_scrolls() const { return corner_scrolls_; }

  void move(int row, int col) { out_ += param(*cup_, row, col); }
  void scroll_away(int rows) {
    move(rows - 1, 0);
    for (int i = 0; i < rows; ++i) out_ += ind_;
  }
  void new_row_at_bottom(int rows) {
    move(rows - 1, 0);
    out_ += ind_;
  }
  void normal() {
    out_ += sgr0_;
    look_.reset();
  }
  void cell(uint8_t ch, const CellLook& look) {
    if (!look_ || !same(*look_, look)) {
      out_ += sgr0_;
      if (look.bold) out_ += bold_;
      if (look.blink) out_ += blink_;
      if (look.reverse) out_ += rev_;
      if (look.underline) out_ += smul_;
      if (look.coloured && setaf_ && setab_) {
        out_ += param(*setaf_, terminal_colour(look.fg));
        out_ += param(*setab_, terminal_colour(look.bg));
      }
      look_ = look;
    }
    cp437::append_utf8(out_, cp437::to_unicode(look.blank ? uint8_t{' '} : ch));
  }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  static bool same(const CellLook& a, const CellLook& b) {
    // Colours count only when in use. The blank flag is left out because it changes the character
    // sent, not the attributes.
    return a.coloured == b.coloured && (!a.coloured || (a.fg == b.fg && a.bg == b.bg)) &&
           a.bold == b.bold && a.blink == b.blink && a.reverse == b.reverse &&
           a.underline == b.underline;
  }
  [[nodiscard]] std::string param(const std::string& cap, int a, int b = 0) const {
    const char* s = terminfo_.tiparm(cap.c_str(), a, b);
    return s != nullptr ? s : "";
  }

  const TerminfoLibrary& terminfo_;
  std::optional<std::string> cup_;
  std::string sgr0_, bold_, blink_, rev_, smul_, ind_;
  std::optional<std::string> setaf_, setab_;
  bool corner_scrolls_ = false;
  std::optional<CellLook> look_;
  std::string out_;
};

}  // namespace

std::string screen_replay(const TerminfoLibrary& terminfo, const VideoView& view,
                          TerminalSize terminal, ColourDepth depth, ReplayFor purpose) {
  Painter paint(terminfo);
  if (!paint.can_place() || terminal.rows <= 0 || terminal.columns <= 0) {
    return cp437::screen_text(view);
  }
  const int rows = std::min(view.rows, terminal.rows);
  const int cols = std::min(view.columns, terminal.columns);
  int last_shown_row = -1;
  int cursor_row_last = -1;  // the cursor's row's last cell that shows something
  paint.normal();
  paint.scroll_away(terminal.rows);
  for (int r = 0; r < rows; ++r) {
    const auto at = [&](int c) { return static_cast<std::size_t>((r * view.columns + c) * 2); };
    int last = -1;  // the row's last cell that shows something
    for (int c = 0; c < cols && at(c) + 1 < view.cells.size(); ++c) {
      if (shows_something(view.cells[at(c)],
                          look_of(view.cells[at(c) + 1], depth, view.monochrome))) {
        last = c;
      }
    }
    if (last >= 0) last_shown_row = r;
    if (r == view.cursor_row) cursor_row_last = last;
    if (r == terminal.rows - 1 && last == terminal.columns - 1 && paint.corner_scrolls()) --last;
    if (last < 0) continue;
    paint.move(r, 0);
    for (int c = 0; c <= last; ++c) {
      paint.cell(view.cells[at(c)], look_of(view.cells[at(c) + 1], depth, view.monochrome));
    }
    paint.normal();
  }
  // A cursor with something shown at it or to its right on its row was left inside the
  // program's screen; one on a blank stretch is where the program meant the next text to go.
  const bool inside = cursor_row_last >= view.cursor_column;
  if (purpose == ReplayFor::End && inside) {
    if (last_shown_row + 1 < terminal.rows) {
      paint.move(last_shown_row + 1, 0);
    } else {
      paint.new_row_at_bottom(terminal.rows);  // the screen's last line is the terminal's
    }
    return paint.take();
  }
  paint.move(std::clamp(view.cursor_row, 0, terminal.rows - 1),
             std::clamp(view.cursor_column, 0, terminal.columns - 1));
  return paint.take();
}

}  // namespace machine::host
