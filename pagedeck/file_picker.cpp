/*
 * Lets the sysop pick a file by walking directories in a framed list. PickFile runs one round per
 * directory: Scan gathers the entries, DrawBox stores the screen and sizes the box,
 * ShowFirstEntries fills it, Select moves the bar until Enter or Esc, and the screen is loaded
 * back. Directory entries carry a trailing backslash from Scan onward, and by that mark PickFile
 * knows whether to list the choice or return it.
 */
#include "pagedeck/file_picker.h"

#include <algorithm>

#include "machine/pc.h"
#include "pagedeck/dos_path.h"
#include "pagedeck/toolkit.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/keys.h"
#include "runtime/utilities.h"

namespace pagedeck {
namespace {

using machine::Regs;
using runtime::kKeyDown;
using runtime::kKeyEnter;
using runtime::kKeyEsc;
using runtime::kKeyUp;

constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kSearchFiles = 0x20;
constexpr uint16_t kSearchDirectories = 0x10;
constexpr uint8_t kListWidth = 14;

// Select drops the extended-key prefix and compares the second code alone, so a typed character
// with the same code acts as this key.
constexpr uint8_t kKeyLastRow = runtime::kKeyF1;  // also ";"

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string ShownEntry(std::string_view entry) {
  if (!entry.empty() && entry.back() == '\\') return std::string(entry);
  const auto dot = entry.rfind('.');
  if (dot == std::string_view::npos) return Padded(std::string(entry), 8);
  return Padded(std::string(entry.substr(0, dot)), 8) + std::string(entry.substr(dot));
}

std::string DirectoryTitle(std::string_view directory) {
  std::string_view dir = directory;
  if (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
  // Without a colon, find gives npos and npos + 1 wraps to 0, so the drive part is empty.
  const std::string_view drive =
      dir.substr(0, std::min<std::size_t>(dir.find(':') + 1, dir.size()));
  const auto slash = dir.rfind('\\');
  const std::string_view last =
      slash == std::string_view::npos ? std::string_view{} : dir.substr(slash + 1);
  return std::string(drive) + std::string(last);
}

FilePicker::FilePicker(runtime::ConsoleFacility& crt, runtime::DosCalls& dos, Toolkit& toolkit)
    : crt_(crt), dos_(dos), toolkit_(toolkit) {}

PickResult FilePicker::PickFile(std::string_view mask_in, uint8_t frame_attr, uint8_t list_attr,
                                uint8_t x, uint8_t y, uint8_t rows, bool shadow) {
  const std::string mask = runtime::Cut(mask_in, 79);
  if (rows == 0) rows = 1;
  int bottom = y + rows + 2;
  const int extra = shadow ? 2 : 0;
  const int last_row = crt_.Window().bottom - 1;  // counted from 0
  // With the window's bottom at 25, y 20, 5 rows and a shadow, bottom 27 is pulled up to 22, which
  // leaves one list row. At y 21 none would be left, and the pick fails before anything is drawn.
  if (bottom + extra > last_row) {
    bottom = last_row - extra;
    if (bottom - y < 2) return {};
  }

  const runtime::ConsoleWindow window = crt_.Window();
  const uint8_t cursor_x = crt_.WhereX();
  const uint8_t cursor_y = crt_.WhereY();
  const uint8_t attr = crt_.TextAttr();

  const PathParts parts = SplitPath(ExpandPath(dos_, mask));
  std::string directory = parts.directory;
  const std::string pattern = parts.name + parts.extension;

  PickResult result;
  for (bool done = false; !done;) {
    result.chosen = false;
    Listing listing{x, y, static_cast<uint8_t>(bottom), list_attr, {}};
    if (!Scan(directory, pattern, listing.entries)) {
      result.path.clear();
      done = true;
    } else {
      DrawBox(listing, static_cast<uint8_t>(bottom), frame_attr, shadow, directory);
      ShowFirstEntries(listing);
      const std::string entry = Select(listing);
      if (entry.empty()) {
        result.path = directory;
        done = true;
      } else {
        const std::string full = ExpandPath(dos_, directory + entry);
        if (!full.empty() && full.back() == '\\') {
          directory = runtime::Cut(full, 67);
        } else {
          result.path = runtime::Cut(full, 79);
          result.chosen = true;
          done = true;
        }
      }
    }
    crt_.SetTextAttr(attr);
    // A failed Scan gets here without DrawBox having stored the screen, so this relies on the
    // caller's own store before PickFile.
    toolkit_.LoadScreen();
  }

  crt_.SetWindow(window.left, window.top, window.right, window.bottom);
  crt_.GotoXY(cursor_x, cursor_y);
  crt_.SetTextAttr(attr);
  return result;
}

bool FilePicker::Scan(const std::string& directory, const std::string& pattern,
                      std::vector<std::string>& entries) {
  entries.clear();
  runtime::FoundFile found;
  uint16_t error = dos_.FindFirst(directory + pattern, kSearchFiles, found);
  while (error == 0) {
    if (entries.size() < kMaxEntries) entries.push_back(found.name);
    error = dos_.FindNext(found);
  }
  // Running out of matches is the normal end, even when there were none; any other error fails the
  // scan.
  if (error != kNoMoreFiles) return false;

  // This search returns ordinary files too, so it can succeed without a subdirectory and the loop
  // has to filter by attribute. ".." is kept as the way up.
  error = dos_.FindFirst(directory + "*.*", kSearchDirectories, found);
  if (error != 0) return false;
  while (error == 0) {
    // Only plain directories: hidden, system, read-only or archived ones stay out of the list.
    if (found.attr == kSearchDirectories && found.name != "." && entries.size() < kMaxEntries) {
      entries.push_back(found.name + "\\");
    }
    error = dos_.FindNext(found);
  }
  return true;
}

void FilePicker::ClearRect(int left, int top, int right, int bottom, uint8_t attr) {
  Regs r;
  r.ax = 0x0600;  // AL 0 blanks the whole rectangle
  r.bx.set_h(attr);
  r.cx.set_h(static_cast<uint8_t>(top - 1));
  r.cx.set_l(static_cast<uint8_t>(left - 1));
  r.dx.set_h(static_cast<uint8_t>(bottom - 1));
  r.dx.set_l(static_cast<uint8_t>(right - 1));
  crt_.machine().intr(0x10, r);
}

void FilePicker::DrawBox(Listing& listing, uint8_t limit_bottom, uint8_t frame_attr, bool shadow,
                         const std::string& directory) {
  toolkit_.StoreScreen();
  const int x = listing.x;
  const int y = listing.y;
  const auto count = static_cast<int>(listing.entries.size());
  // A short list shrinks the box to its entries: 3 entries at y 5 put the bottom frame on row 9,
  // with rows 6 to 8 for the list.
  listing.bottom = count > limit_bottom - y ? limit_bottom : static_cast<uint8_t>(y + count + 1);
  const int b = listing.bottom;

  // Blanks under the box that show as a band right of it and below it.
  if (shadow) ClearRect(x + 1, y + 1, x + 17, b + 1, 0x07);

  // The frame covers columns x to x + 15, so drawing it over the blanks leaves two columns and one
  // row of them showing.
  crt_.SetTextAttr(frame_attr);
  const auto row = [&](int at, uint8_t left, char fill, uint8_t right) {
    crt_.GotoXY(x, at);
    crt_.Write(static_cast<char>(left) + std::string(kListWidth, fill) + static_cast<char>(right));
  };
  row(y, kFrameTopLeft, static_cast<char>(kFrameHorizontal), kFrameTopRight);
  for (int r = y + 1; r <= b - 1; ++r) row(r, kFrameVertical, ' ', kFrameVertical);
  row(b, kFrameBottomLeft, static_cast<char>(kFrameHorizontal), kFrameBottomRight);

  crt_.SetTextAttr(kTitleAttr);
  crt_.GotoXY(x + 2, y);
  crt_.Write(DirectoryTitle(directory));

  if (count > listing.Visible()) {
    crt_.SetTextAttr(frame_attr);
    crt_.GotoXY(x + 7, b);
    crt_.Write(" \x19 ");
  }
}

void FilePicker::ShowFirstEntries(const Listing& listing) {
  // With no list rows Last() lies above First(), which would hand the BIOS an inverted rectangle.
  if (listing.Visible() < 1) return;
  ClearRect(listing.x + 1, listing.First(), listing.x + kListWidth, listing.Last(),
            listing.list_attr);
  crt_.SetTextAttr(listing.list_attr);
  const auto shown =
      std::min<std::size_t>(listing.entries.size(), static_cast<std::size_t>(listing.Visible()));
  for (std::size_t i = 0; i < shown; ++i) {
    crt_.GotoXY(listing.x + 2, listing.First() + static_cast<int>(i));
    crt_.Write(ShownEntry(listing.entries[i]));
  }
}

// Moves the rows inside the frame by one. The row that comes free is blank until Select draws the
// bar with its entry there.
void FilePicker::Scroll(bool up, const Listing& listing) {
  Regs r;
  r.ax.set_h(up ? 0x06 : 0x07);
  r.ax.set_l(1);
  r.bx.set_h(listing.list_attr);
  r.cx.set_h(static_cast<uint8_t>(listing.First() - 1));
  r.cx.set_l(listing.x);
  r.dx.set_h(static_cast<uint8_t>(listing.Last() - 1));
  r.dx.set_l(static_cast<uint8_t>(listing.x + kListWidth - 1));
  crt_.machine().intr(0x10, r);
}

std::string FilePicker::Select(const Listing& listing) {
  const auto count = static_cast<int>(listing.entries.size());
  if (count == 0) {
    // Nothing to show a bar on: only leaving is possible.
    for (;;) {
      uint8_t key = crt_.ReadKey();
      if (key == runtime::kKeyExtended) key = crt_.ReadKey();
      if (key == kKeyEsc || key == kKeyEnter) return {};
    }
  }
  // selected counts entries from 1 and bar is a screen row. They must move together, so that row
  // bar is where entry selected belongs.
  int selected = 1;
  int bar = listing.First();
  uint8_t key = 0;
  do {
    const std::string cells =
        Padded(" " + ShownEntry(listing.entries[static_cast<std::size_t>(selected - 1)]),
               kListWidth)
            .substr(0, kListWidth);
    crt_.SetTextAttr(kBarAttr);
    crt_.GotoXY(listing.x + 1, bar);
    crt_.Write(cells);
    key = crt_.ReadKey();
    if (key == runtime::kKeyExtended) key = crt_.ReadKey();
    // The same cells in the list's colours wipe the bar before it moves.
    crt_.SetTextAttr(listing.list_attr);
    crt_.GotoXY(listing.x + 1, bar);
    crt_.Write(cells);

    switch (key) {
      case kKeyDown:
        ++bar;
        ++selected;
        break;
      case kKeyUp:
        --bar;
        --selected;
        break;
      case kKeyEsc:
        return {};
      case kKeyLastRow:
        // Advances by as many entries as rows: entry 3 on row 7 with Last() 9 becomes entry 5 on
        // row 9.
        selected = std::min(count, selected + listing.Last() - bar);
        bar = listing.Last();
        break;
      default:
        break;
    }
    // Past the last row the bar stays and the list moves. With entry 4 on last row 9 of a longer
    // list, Down selects entry 5, the rows scroll up and the next pass draws it on row 9. At the
    // final entry selected is put back and nothing scrolls.
    if (bar > listing.Last()) {
      --bar;
      if (selected > count) {
        selected = count;
      } else {
        Scroll(true, listing);
      }
    }
    // The same at the top, where selected 0 means the bar was already on the first entry.
    if (bar < listing.First()) {
      ++bar;
      if (selected == 0) {
        selected = 1;
      } else {
        Scroll(false, listing);
      }
    }
  } while (key != kKeyEnter);
  return listing.entries[static_cast<std::size_t>(selected - 1)];
}

}  // namespace pagedeck
