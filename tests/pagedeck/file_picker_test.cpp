// The file picker on the test machine: box geometry, the bar and its keys, scrolling,
// walking into subdirectories and back, and the ways it gives up.

#include "pagedeck/file_picker.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/scan_codes.h"
#include "pagedeck/dos_path.h"
#include "pagedeck/toolkit.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace pagedeck {
namespace {

using machine::Micros;
using machine::rig::TestMachine;
namespace key = machine::key;

// A host folder that the test machine sees as drive C:, holding the sound files a test asks for.
// It owns the folder on disk through temp_, so it must outlive the machine that mounts it; copying
// is deleted so that two objects never own one folder.
class SoundFolder {
 public:
  SoundFolder() = default;
  SoundFolder(const SoundFolder&) = delete;
  SoundFolder& operator=(const SoundFolder&) = delete;

  // Names are given in lower case, while the tests expect upper case from the picker. The
  // temporary stream closes at the end of the statement, so the contents are on disk before a
  // machine starts. The parent folder must exist already.
  void File(const std::string& path) const { std::ofstream(root_ / path) << "TONE 440 10\r\n"; }
  void Folder(const std::string& path) const { std::filesystem::create_directories(root_ / path); }
  // count files named F01.SND, F02.SND ... in folder.
  void Files(const std::string& folder, int count) const {
    // The padding gives f09 and then f10, so name order equals number order up to 99. folder is a
    // plain prefix and needs its own trailing slash, as in "pages/".
    for (int i = 1; i <= count; ++i) {
      File(folder + (i < 10 ? "f0" : "f") + std::to_string(i) + ".snd");
    }
  }
  [[nodiscard]] machine::MachineConfig Config() const {
    machine::MachineConfig c = machine::rig::default_test_config();
    // Index 2 is the drive the tests address as C:. start_directory takes the host path, not the
    // DOS one, which lets a test append "/sounds" to it.
    c.drives[2] = root_.string();
    c.start_directory = root_.string();
    return c;
  }

 private:
  machine::rig::TempFolder temp_{"natterby-picker"};
  std::filesystem::path root_ = temp_.path();
};

// One picker call with its keys; the run ends at the picker's result, or where it waits for
// a key no script brings (the screen then shows the picker as it waits).
struct Pick {
  explicit Pick(const SoundFolder& folder) : t(folder.Config()) {}

  // Call this before Run. The first key comes at 100 ms and the rest follow 100 ms apart, so three
  // keys arrive at 100, 200 and 300 ms.
  void Keys(const std::vector<uint16_t>& keys) {
    Micros at{100'000};
    for (const uint16_t k : keys) {
      t.key_at(at, k);
      at += Micros{100'000};
    }
  }
  // Sets a recognisable cursor (3, 2) and attribute 0x4E before the call and reads them again
  // after it, so a test can tell whether the picker restored them. If the script runs out while
  // the picker waits, the lines after PickFile are not reached: the result and the saved fields
  // then keep their initial values, and just the screen is worth checking.
  PickResult Run(const std::string& mask = "C:\\*.SND", uint8_t y = 4) {
    PickResult result;
    t.run([&] {
      crt.Start();
      crt.SetTextAttr(0x07);
      crt.ClearWindow();
      crt.GotoXY(3, 2);
      crt.SetTextAttr(0x4E);
      tk.StoreScreen();
      result = picker.PickFile(mask, 0x0B, 0x07, 30, y, 15, true);
      window = crt.Window();
      cursor_x = crt.WhereX();
      cursor_y = crt.WhereY();
      attr = crt.TextAttr();
    });
    return result;
  }
  // Offset 30 is screen column 31, so the 14 characters are the columns 31 to 44 between the
  // frame's sides at 30 and 45. The right side also keeps row_text from dropping the blanks inside
  // the row.
  [[nodiscard]] std::string BarText(int row) const { return t.row_text(row).substr(30, 14); }

  // Declaration order matters: the console and the DOS calls are built on this machine, the
  // toolkit on the console, and the picker on all three.
  TestMachine t;
  runtime::ConsoleFacility crt{t.m()};
  runtime::DosCalls dos{t.m()};
  Toolkit tk{crt};
  FilePicker picker{crt, dos, tk};
  runtime::ConsoleWindow window;
  uint8_t cursor_x = 0;
  uint8_t cursor_y = 0;
  uint8_t attr = 0;
};

// With the top border on row 4, the bottom is 4 + rows + 1. Three files give 8 and seventeen give
// 22. Forty files do not fit, so the list shrinks to 16 rows and the bottom is 21, with an arrow
// in the border.
struct GeometryCase {
  const char* name;
  int files;
  const char* folder;
  int bottom;  // last frame row
  bool arrow;
};

TEST(PickerTest, BoxIsJustTallEnoughOrScrollsBeyondSeventeenEntries) {
  const GeometryCase cases[] = {
      {"three in a root", 3, "", 8, false},
      {"seventeen", 17, "", 22, false},
      {"forty in a subdirectory", 40, "pages/", 21, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFolder folder;
    if (*c.folder != '\0') folder.Folder(c.folder);
    folder.Files(c.folder, c.files);
    Pick pick(folder);
    pick.Run(*c.folder != '\0' ? "C:\\PAGES\\*.SND" : "C:\\*.SND");
    // With no keys scripted, the picker must still be waiting here; the box is on the screen just
    // while it waits, so the checks below depend on this.
    ASSERT_TRUE(pick.t.m().script_exhausted());
    // In code page 437 these are the corners of a frame with double horizontal and single vertical
    // lines.
    EXPECT_EQ(pick.t.char_at(30, 4), 0xD5);
    EXPECT_EQ(pick.t.char_at(45, 4), 0xB8);
    EXPECT_EQ(pick.t.char_at(30, c.bottom), 0xD4);
    EXPECT_EQ(pick.t.char_at(45, c.bottom), 0xBE);
    EXPECT_EQ(pick.t.char_at(30, c.bottom - 1), 0xB3);
    EXPECT_EQ(pick.t.attr_at(30, c.bottom), 0x0B);
    // Nothing of the box below its last row but the shadow's band.
    EXPECT_EQ(pick.t.row_text(c.bottom + 1), "");
    EXPECT_EQ(pick.t.attr_at(46, c.bottom), 0x07);
    EXPECT_EQ(pick.t.char_at(38, c.bottom) == 0x19, c.arrow);
    if (c.arrow) {
      EXPECT_EQ(pick.t.row_text(c.bottom).substr(36, 3), " \x19 ");
    }
    // The title is the drive and the last directory name without a backslash between them; in a
    // root the drive stands alone.
    EXPECT_EQ(pick.t.row_text(4).substr(31, *c.folder != '\0' ? 7 : 2),
              *c.folder != '\0' ? "C:PAGES" : "C:");
    EXPECT_EQ(pick.t.attr_at(32, 4), FilePicker::kTitleAttr);
    // An entry fills the 14 columns: a blank, the name padded to eight, the extension with its
    // dot, and a blank.
    EXPECT_EQ(pick.BarText(5), " F01     .SND ");
    EXPECT_EQ(pick.t.attr_at(31, 5), FilePicker::kBarAttr);
  }
}

struct BarCase {
  const char* name;
  std::vector<uint16_t> keys;
  int row;
  const char* shown;
};

TEST(PickerTest, BarMovesWithArrowsAndPHAndStopsAtTheEnds) {
  // The letters match the arrows because an extended key's scan code is read as a character: Down
  // is 0x50, which is P, and Up is 0x48, which is H. In the H case the bar goes from row 5 to 7
  // and back to 6.
  const BarCase cases[] = {
      {"down", {key::kDown}, 6, " F02     .SND "},
      {"P is down", {key::for_char('P')}, 6, " F02     .SND "},
      {"H is up", {key::kDown, key::kDown, key::for_char('H')}, 6, " F02     .SND "},
      {"up on the first", {key::kUp}, 5, " F01     .SND "},
      {"down on the last", {key::kDown, key::kDown, key::kDown, key::kDown}, 7, " F03     .SND "},
      {"F1 goes to the last row", {key::kF1}, 7, " F03     .SND "},
      {"other keys change nothing", {key::for_char('x'), key::kRight}, 5, " F01     .SND "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFolder folder;
    folder.Files("", 3);
    Pick pick(folder);
    pick.Keys(c.keys);
    pick.Run();
    ASSERT_TRUE(pick.t.m().script_exhausted());
    EXPECT_EQ(pick.BarText(c.row), c.shown);
    EXPECT_EQ(pick.t.attr_at(31, c.row), FilePicker::kBarAttr);
    // Moving the bar must also repaint the row it left, so the other two rows have to show the
    // plain list attribute.
    for (int r = 5; r <= 7; ++r) {
      if (r != c.row) {
        EXPECT_EQ(pick.t.attr_at(31, r), 0x07) << r;
      }
    }
    EXPECT_EQ(pick.BarText(5), " F01     .SND ");  // the list itself stays in place
    EXPECT_EQ(pick.BarText(7), " F03     .SND ");
  }
}

TEST(PickerTest, MovingPastTheLastRowScrollsAndScrolledInRowsWaitForTheBar) {
  SoundFolder folder;
  folder.Files("", 40);
  Pick pick(folder);
  std::vector<uint16_t> keys(16, key::kDown);  // bar to row 20 (entry 16), then one past
  pick.Keys(keys);
  pick.Run();
  ASSERT_TRUE(pick.t.m().script_exhausted());
  // Sixteen rows are visible. Fifteen Downs reach row 20 and the sixteenth scrolls by one, so the
  // list now runs from F02 to F17.
  EXPECT_EQ(pick.BarText(20), " F17     .SND ");
  EXPECT_EQ(pick.BarText(19), " F16     .SND ");
  EXPECT_EQ(pick.BarText(5), " F02     .SND ");

  // A fresh machine replays the same Downs before the Ups. The bar climbs from F17 to F02 in
  // fifteen steps, and the sixteenth scrolls the list back to F01 to F16.
  Pick back(folder);
  keys.insert(keys.end(), 16, key::kUp);  // back to row 5 (entry 2), then one past
  back.Keys(keys);
  back.Run();
  EXPECT_EQ(back.BarText(5), " F01     .SND ");
  EXPECT_EQ(back.BarText(6), " F02     .SND ");
  EXPECT_EQ(back.BarText(20), " F16     .SND ");
}

TEST(PickerTest, EnterOnAFileGivesItsFullUpperCasePathAndPutsEverythingBack) {
  SoundFolder folder;
  folder.Files("", 3);
  Pick pick(folder);
  pick.Keys({key::kDown, key::kEnter});
  const PickResult r = pick.Run();
  EXPECT_TRUE(r.chosen);
  EXPECT_EQ(r.path, "C:\\F02.SND");
  // A blank screen is 25 empty rows joined by 24 line breaks.
  EXPECT_EQ(pick.t.screen_text(), std::string(24, '\n'));
  EXPECT_EQ(pick.t.attr_at(31, 5), 0x07);
  EXPECT_EQ(pick.window.bottom, 25);
  EXPECT_EQ(pick.cursor_x, 3);
  EXPECT_EQ(pick.cursor_y, 2);
  EXPECT_EQ(pick.attr, 0x4E);
}

// path ends in a backslash when nothing was chosen: it then names the directory the picker was
// showing.
struct WalkCase {
  const char* name;
  std::vector<uint16_t> keys;
  const char* path;
  bool chosen;
};

TEST(PickerTest, EnterWalksIntoSubdirectoriesAndToTheParentWithTheSamePattern) {
  const WalkCase cases[] = {
      // SOUNDS lists S.SND, ..\ and PAGES\; PAGES lists P.SND and ..\.
      {"a file in the subdirectory",
       {key::kDown, key::kDown, key::kEnter, key::kEnter},
       "C:\\SOUNDS\\PAGES\\P.SND",
       true},
      {"Esc in the subdirectory",
       {key::kDown, key::kDown, key::kEnter, key::kEsc},
       "C:\\SOUNDS\\PAGES\\",
       false},
      {"back from the subdirectory",
       {key::kDown, key::kDown, key::kEnter, key::kDown, key::kEnter, key::kEnter},
       "C:\\SOUNDS\\S.SND",
       true},
      {"up to the root", {key::kDown, key::kEnter, key::kEsc}, "C:\\", false},
      {"Esc at once", {key::kEsc}, "C:\\SOUNDS\\", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFolder folder;
    folder.Folder("sounds/pages");
    folder.File("sounds/s.snd");
    folder.File("sounds/other.txt");
    folder.File("sounds/pages/p.snd");
    Pick pick(folder);
    pick.Keys(c.keys);
    const PickResult r = pick.Run("C:\\SOUNDS\\*.SND");
    EXPECT_FALSE(pick.t.m().script_exhausted());
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.chosen, c.chosen);
  }
}

TEST(PickerTest, ListsFilesThenSubdirectoriesWithTheParentButNoParentInARoot) {
  SoundFolder folder;
  folder.Folder("sounds/pages");
  folder.File("sounds/s.snd");
  folder.File("top.snd");
  Pick sub(folder);
  sub.Keys({key::kDown, key::kDown, key::kEnter});
  sub.Run("C:\\SOUNDS\\*.SND");
  ASSERT_TRUE(sub.t.m().script_exhausted());
  EXPECT_EQ(sub.t.row_text(4).substr(31, 7), "C:PAGES");
  EXPECT_EQ(sub.BarText(5), " ..\\          ");
  EXPECT_EQ(sub.t.char_at(30, 6), 0xD4);

  Pick root(folder);
  root.Run();
  EXPECT_EQ(root.BarText(5), " TOP     .SND ");
  EXPECT_EQ(root.t.row_text(6).substr(31, 7), "SOUNDS\\");
  EXPECT_EQ(root.t.char_at(30, 7), 0xD4);
}

TEST(PickerTest, GivesUpWithAnEmptyPathWhenTheDirectoryOrTheBoxDoesNotWork) {
  SoundFolder folder;
  folder.Files("", 3);
  Pick missing(folder);
  const PickResult r1 = missing.Run("C:\\NOPE\\*.SND");
  // Esc returns the directory with chosen false, so the empty path is what tells a caller that the
  // picker could not open.
  EXPECT_EQ(r1.path, "");
  EXPECT_FALSE(r1.chosen);
  EXPECT_EQ(missing.t.screen_text(), std::string(24, '\n'));

  Pick low(folder);  // the box would need rows down to 21 + 1, with its shadow past row 24
  // From row 21, three entries would put the bottom border on row 21 + 3 + 1 = 25. The picker
  // returns without waiting for a key.
  const PickResult r2 = low.Run("C:\\*.SND", 21);
  EXPECT_EQ(r2.path, "");
  EXPECT_FALSE(r2.chosen);
  EXPECT_FALSE(low.t.m().script_exhausted());
  EXPECT_EQ(low.t.screen_text(), std::string(24, '\n'));
}

// The text file does not match the mask and a root has no parent entry, so the bottom border lands
// on row 4 + 0 + 1 = 5. Down has nothing to move to, and Enter gives the same kind of result as
// Esc.
TEST(PickerTest, ARootWithNothingToListShowsAnEmptyBoxThatEnterLeaves) {
  SoundFolder folder;
  folder.File("readme.txt");
  Pick waiting(folder);
  waiting.Keys({key::kDown});
  waiting.Run();
  ASSERT_TRUE(waiting.t.m().script_exhausted());
  EXPECT_EQ(waiting.t.char_at(30, 4), 0xD5);
  EXPECT_EQ(waiting.t.char_at(30, 5), 0xD4);  // no list rows; the border is not overdrawn
  EXPECT_EQ(waiting.t.char_at(31, 5), 0xCD);
  EXPECT_EQ(waiting.t.attr_at(31, 5), 0x0B);

  Pick enter(folder);
  enter.Keys({key::kEnter});
  const PickResult r = enter.Run();
  EXPECT_EQ(r.path, "C:\\");
  EXPECT_FALSE(r.chosen);
}

}  // namespace
}  // namespace pagedeck

namespace pagedeck {
namespace {

struct ExpandCase {
  const char* in;
  const char* out;
};

// The machine starts in C:\SOUNDS. A drive without a backslash, as in c:x.snd, is taken from that
// directory, and .. stops at the root. \a and \b do not exist in the folder, so expansion does not
// need the directories it names.
TEST(PickerTest, PathsExpandFromTheCurrentDirectoryAndSplitIntoTheirParts) {
  SoundFolder folder;
  folder.Folder("sounds/pages");
  machine::MachineConfig config = folder.Config();
  config.start_directory += "/sounds";
  TestMachine t(config);
  runtime::DosCalls dos(t.m());
  const ExpandCase cases[] = {
      {"pages\\", "C:\\SOUNDS\\PAGES\\"}, {"..\\", "C:\\"},     {"c:x.snd", "C:\\SOUNDS\\X.SND"},
      {"\\a\\.\\b\\..\\c", "C:\\A\\C"},   {"C:\\..\\", "C:\\"}, {"*.snd", "C:\\SOUNDS\\*.SND"},
  };
  t.run([&] {
    for (const auto& c : cases) EXPECT_EQ(ExpandPath(dos, c.in), c.out) << c.in;
  });
  // Splitting needs no machine and works on the text alone. The name is cut to eight characters
  // and the extension to a dot and three.
  const PathParts parts = SplitPath("C:\\SOUNDS\\LONGNAME9.SNDX");
  EXPECT_EQ(parts.directory, "C:\\SOUNDS\\");
  EXPECT_EQ(parts.name, "LONGNAME");
  EXPECT_EQ(parts.extension, ".SND");
  EXPECT_EQ(SplitPath("C:*.SND").directory, "C:");
  EXPECT_EQ(SplitPath("C:\\PAGES").extension, "");
}

}  // namespace
}  // namespace pagedeck
