// PAGEDECK run whole on the test machine: the title screen, the menu and its keys, the boxes,
// Play through the picker, and the playback with its bar and its keys.

#include "pagedeck/player.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/bios_data_area.h"
#include "machine/scan_codes.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace pagedeck {
namespace {

using machine::Micros;
using machine::rig::TestMachine;
namespace key = machine::key;

// Truncates to whole microseconds: seconds(43.5) is 43,500,000.
constexpr Micros seconds(double s) {
  return Micros{static_cast<int64_t>(s * 1'000'000)};
}

// Gives each test a drive C: with two sound files. ALPHA.SND sorts first, so it is the one the
// picker's bar starts on and the one the playback tests play.
class PagedeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Binary mode keeps the line ends as written on hosts that translate them. The second number
    // counts hundredths of a second, as the long tone test shows, so one pass of this file lasts
    // 0.2 + 0.3 = 0.5 seconds.
    std::ofstream(root_ / "alpha.snd", std::ios::binary) << "TONE 440 20\r\nWAIT 30\r\n";
    std::ofstream(root_ / "beta.snd", std::ios::binary) << "TONE 880 10\r\n";
  }

  [[nodiscard]] machine::MachineConfig Config() const {
    machine::MachineConfig c = machine::rig::default_test_config();
    c.drives[2] = root_.string();
    c.start_directory = root_.string();
    return c;
  }

  machine::rig::TempFolder temp_{"natterby-pagedeck"};
  std::filesystem::path root_ = temp_.path();
};

// One run of the program with keys a tenth of a second apart from the given start.
struct Deck {
  // The machine is declared before the player, because the player is built on it and must be
  // destroyed first.
  explicit Deck(machine::MachineConfig c) : t(std::move(c)), p(t.m()) {}
  // Schedules the keys before Run and returns the time just after the last slot. With the default
  // start, the second key comes at 0.6 s and the fourth at 0.8 s; the time bounds in the tests
  // below are built on these.
  Micros Keys(const std::vector<uint16_t>& keys, Micros at = seconds(0.5)) {
    for (const uint16_t k : keys) {
      t.key_at(at, k);
      at += seconds(0.1);
    }
    return at;
  }
  // The whole screen's cells.
  [[nodiscard]] std::string Cells() const {
    // Characters and attributes go in together, 2 bytes for each of 2000 cells, so comparing two
    // results also catches a colour or a shadow left behind.
    std::string all;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) {
        all.push_back(static_cast<char>(t.char_at(c, r)));
        all.push_back(static_cast<char>(t.attr_at(c, r)));
      }
    }
    return all;
  }
  TestMachine t;
  Player p;
};

// No keys are scripted, so the run ends as the menu waits for its first one, and the checks see
// the opening screen.
TEST_F(PagedeckTest, TitleScreenWithTheMenuOpenOnThanks) {
  Deck d(Config());
  d.p.Run();
  ASSERT_TRUE(d.t.m().script_exhausted());
  EXPECT_EQ(d.t.row_text(1), "     Player");  // the menu's title over the bar's
  EXPECT_EQ(d.t.attr_at(1, 1), 0x03);
  EXPECT_EQ(d.t.attr_at(5, 1), 0x31);
  EXPECT_EQ(d.t.attr_at(70, 1), 0x03);
  EXPECT_EQ(d.t.attr_at(71, 1), 0x07);
  // Starts at column 21 to stay clear of the open menu, whose frame covers columns 5 to 17 with
  // its shadow at 18.
  EXPECT_EQ(d.t.row_text(2).substr(20), std::string(60, '\xcd'));
  EXPECT_EQ(d.t.attr_at(80, 2), 0x01);
  EXPECT_EQ(d.t.row_text(10), std::string(80, '\xb1'));
  EXPECT_EQ(d.t.attr_at(40, 10), 0x07);
  EXPECT_EQ(d.t.row_text(24), std::string(80, '\xc4'));
  EXPECT_EQ(d.t.row_text(25), "");
  EXPECT_EQ(d.t.row_text(15).substr(15, 44), " External Page File Player for RemoteAccess ");
  EXPECT_EQ(d.t.attr_at(16, 15), 0x70);
  EXPECT_EQ(d.t.attr_at(17, 17), 0x70);
  EXPECT_EQ(d.t.row_text(3).substr(4, 13), "\xb3   Thanks  \xb3");
  // The selected item is 0x71 and an unselected one 0x03; the menu tests below tell the selection
  // by these two values.
  EXPECT_EQ(d.t.attr_at(6, 3), 0x71);
  EXPECT_EQ(d.t.attr_at(6, 4), 0x03);
  EXPECT_EQ(d.t.attr_at(5, 2), 0x0B);
  EXPECT_EQ(d.t.attr_at(18, 3), 0x08);  // the menu's shadow
}

TEST_F(PagedeckTest, EscInTheMenuEndsWithABlankScreenAndTheCursorBack) {
  Deck d(Config());
  // Read before the run, so the program's own changes to the cursor cannot become the value it is
  // compared with.
  const uint16_t shape = d.t.m().mem().read16(machine::bda::at(machine::bda::kCursorShape));
  d.Keys({key::kDown, key::kEsc});
  EXPECT_EQ(d.p.Run(), 0);
  EXPECT_FALSE(d.t.m().script_exhausted());
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(d.t.char_at(c, r), ' ');
      ASSERT_EQ(d.t.attr_at(c, r), 0x07);
    }
  }
  EXPECT_EQ(d.t.m().mem().read16(machine::bda::at(machine::bda::kCursorShape)), shape);
}

// Item 1 is Thanks, which opens the information box, 2 opens the about box and 3 is Play. Item n
// is drawn on screen row 2 + n.
struct MenuCase {
  const char* name;
  std::vector<uint16_t> keys;
  int selected;  // 1 to 3
};

TEST_F(PagedeckTest, MenuKeysMoveTheSelectionAndLeftRightReopenTheMenu) {
  // Reopening puts the selection back on item 1, which is how these cases notice it. M and K are
  // the characters of the scan codes of Right (0x4D) and Left (0x4B). An arrow that closes the
  // about box also acts on the menu, so the selection ends on 1 instead of staying on 2.
  const MenuCase cases[] = {
      {"down", {key::kDown}, 2},
      {"down on Play", {key::kDown, key::kDown, key::kDown}, 3},
      {"up on Thanks", {key::kUp}, 1},
      {"right reopens", {key::kDown, key::kRight}, 1},
      {"M reopens", {key::kDown, key::for_char('M')}, 1},
      {"left reopens", {key::kDown, key::kDown, key::kLeft}, 1},
      {"K reopens", {key::kDown, key::for_char('K')}, 1},
      {"an arrow closing the about box", {key::kDown, key::kEnter, key::kRight}, 1},
      {"other keys", {key::kDown, key::for_char('x'), key::kF1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck d(Config());
    d.Keys(c.keys);
    d.p.Run();
    ASSERT_TRUE(d.t.m().script_exhausted());
    for (int item = 1; item <= 3; ++item) {
      EXPECT_EQ(d.t.attr_at(6, 2 + item), item == c.selected ? 0x71 : 0x03) << item;
    }
    EXPECT_EQ(d.t.char_at(5, 2), 0xD5);
    EXPECT_EQ(d.t.attr_at(5, 2), 0x0B);
    EXPECT_EQ(d.t.row_text(5).substr(4, 13), "\xb3   Play    \xb3");
    // The depth is 1 while the about box is open, so 0 shows that no stored screen is left over
    // once the menu is back.
    EXPECT_EQ(d.p.toolkit.Depth(), 0);
  }
}

TEST_F(PagedeckTest, AboutBoxShowsItsTextGlintsAndLeavesTheScreenAsBefore) {
  // The reference is the menu with the same item selected; closing the box must give back exactly
  // these cells.
  Deck before(Config());
  before.Keys({key::kDown});
  before.p.Run();

  Deck open(Config());
  open.Keys({key::kDown, key::kEnter});
  open.p.Run();
  ASSERT_TRUE(open.t.m().script_exhausted());
  EXPECT_EQ(open.t.row_text(5).substr(47, 7), " About ");
  EXPECT_EQ(open.t.attr_at(48, 5), 0x1E);  // the glint has put every attribute back
  EXPECT_EQ(open.t.attr_at(22, 5), 0x0B);
  EXPECT_EQ(open.t.attr_at(5, 2), 0x01);  // the menu's frame dimmed
  EXPECT_EQ(open.t.row_text(7).substr(22, 23), "           PAGEDECK 1.0");
  EXPECT_EQ(open.t.attr_at(57, 6), 0x08);
  EXPECT_EQ(open.p.toolkit.Depth(), 1);
  // The glint's 44 frames pass before the box waits for its key.
  EXPECT_GT(open.t.m().now(), seconds(0.6) + Micros{43 * 1'000'000 / 70});

  Deck closed(Config());
  closed.Keys({key::kDown, key::kEnter, key::for_char('x')});
  closed.p.Run();
  ASSERT_TRUE(closed.t.m().script_exhausted());
  EXPECT_EQ(closed.Cells(), before.Cells());
  EXPECT_EQ(closed.p.toolkit.Depth(), 0);
}

// The places that hold shadow in colour, column 57 of the box and column 18 of the menu, keep 0x07
// here.
TEST_F(PagedeckTest, OnAMonochromeDisplayTheAboutBoxHasNoShadowAndNoGlint) {
  machine::MachineConfig config = Config();
  config.adapter = machine::VideoAdapter::Monochrome;
  Deck d(config);
  d.Keys({key::kDown, key::kEnter});
  d.p.Run();
  ASSERT_TRUE(d.t.m().script_exhausted());
  // Drawn in the monochrome adapter's memory, which is what the display shows.
  EXPECT_EQ(d.t.row_text(15).substr(15, 44), " External Page File Player for RemoteAccess ");
  EXPECT_EQ(d.t.row_text(5).substr(47, 7), " About ");
  EXPECT_EQ(d.t.attr_at(57, 6), 0x07);
  EXPECT_EQ(d.t.attr_at(18, 3), 0x07);
  // The box must be waiting within 30 frames of Enter, about 0.43 s, which is too short for the 44
  // frames of the glint.
  EXPECT_LT(d.t.m().now(), seconds(0.6) + Micros{30 * 1'000'000 / 70});

  // The screen copies are of that memory too: closing the box puts the menu back.
  Deck closed(config);
  closed.Keys({key::kDown, key::kEnter, key::for_char('x')});
  closed.p.Run();
  ASSERT_TRUE(closed.t.m().script_exhausted());
  // This cell held the box's frame, so the backdrop character shows that the copy was put back.
  // The next check finds the second item still selected.
  EXPECT_EQ(closed.t.char_at(22, 5), 0xB1);
  EXPECT_EQ(closed.t.attr_at(6, 4), 0x71);
}

TEST_F(PagedeckTest, InformationBoxClicksShowsItsTextAndLeavesTheScreenAsBefore) {
  Deck before(Config());
  before.p.Run();

  Deck open(Config());
  open.Keys({key::kEnter});
  open.p.Run();
  ASSERT_TRUE(open.t.m().script_exhausted());
  EXPECT_EQ(open.t.row_text(9).substr(60, 13), " Information ");
  // Takes columns 7 to 74 and trims the blanks on the right, so an empty line of the box compares
  // equal to an empty string.
  const auto interior = [&](int row) {
    std::string text = open.t.row_text(row).substr(6, 68);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  EXPECT_EQ(interior(10), "");
  EXPECT_EQ(interior(11), "  Hi there, I hope you find this program useful");
  EXPECT_EQ(interior(12), "  It's FREE,Also !CHIRP.EXE for command line play of sound files,");
  EXPECT_EQ(interior(13), "  Handy for Batch file use");
  EXPECT_EQ(interior(14), "");
  EXPECT_EQ(interior(15), std::string(57, ' ') + "-Quorvin");
  EXPECT_EQ(open.t.attr_at(7, 11), 0x07);
  EXPECT_EQ(open.t.attr_at(5, 2), 0x01);
  const auto& tones = open.t.speaker().changes();
  ASSERT_FALSE(tones.empty());
  bool clicked = false;
  for (const auto& change : tones) {
    // A range, because the timer divides 1,193,182 Hz by a whole number: a divisor of 198 gives
    // about 6026 Hz and 199 about 5996 Hz.
    clicked = clicked || (change.freq_hz > 5900 && change.freq_hz < 6100);
  }
  EXPECT_TRUE(clicked);

  Deck closed(Config());
  // Esc here closes the box and not the program: the run must end with the menu waiting for
  // another key.
  closed.Keys({key::kEnter, key::kEsc});
  closed.p.Run();
  ASSERT_TRUE(closed.t.m().script_exhausted());
  EXPECT_EQ(closed.Cells(), before.Cells());
}

TEST_F(PagedeckTest, PlayOpensThePickerOnTheCurrentDirectoryBesideTheMenu) {
  Deck d(Config());
  d.Keys({key::kDown, key::kDown, key::kEnter, key::kDown});
  d.p.Run();
  ASSERT_TRUE(d.t.m().script_exhausted());
  // The literal is split because C is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(d.t.row_text(4).substr(29, 4),
            "\xd5\xcd"
            "C:");
  EXPECT_EQ(d.t.row_text(5).substr(30, 14), " ALPHA   .SND ");
  EXPECT_EQ(d.t.row_text(6).substr(30, 14), " BETA    .SND ");
  EXPECT_EQ(d.t.attr_at(31, 6), 0x71);
  EXPECT_EQ(d.t.char_at(30, 7), 0xD4);
  EXPECT_EQ(d.t.attr_at(5, 2), 0x01);
}

// The file's half second is repeated about 82 times to fill the 41 blocks, which come about one
// second apart.
TEST_F(PagedeckTest, PlaybackLeftToRunWritesFortyOneBlocksAndGoesBackToTheMenu) {
  Deck before(Config());
  before.Keys({key::kDown, key::kDown});
  before.p.Run();

  Deck d(Config());
  d.Keys({key::kDown, key::kDown, key::kEnter, key::kEnter});
  d.t.key_at(seconds(60), key::for_char('q'));  // a key no one reads: it only keeps time
  std::string bar;
  Micros ended{0};
  // The hook runs while the playback window is still on the screen; after Run returns, the menu
  // has replaced it. ended stays 0 if the hook is not called, so the lower bound below fails in
  // that case too.
  d.p.playback_ending = [&] {
    bar = d.t.row_text(13).substr(17, 43);
    ended = d.t.m().now();
    EXPECT_EQ(d.t.row_text(11).substr(49, 12), "C:\\ALPHA.SND");
  };
  d.p.Run();
  EXPECT_EQ(bar, " " + std::string(41, '\xdb') + " ");
  EXPECT_EQ(d.p.Countdown, 0);
  EXPECT_GT(ended, seconds(41));
  EXPECT_LT(ended, seconds(43.5));
  EXPECT_FALSE(d.t.speaker().changes().empty());
}

TEST_F(PagedeckTest, LongTonesAdvanceTheBarOncePerLine) {
  // Replaces the fixture's file with a single line of 2.5 seconds. Counted by the second the bar
  // would be full after about 41 s; counted by the line it takes 41 * 2.5 = 102.5 s, and the key
  // at 200 s lies beyond that.
  std::ofstream(root_ / "alpha.snd", std::ios::binary) << "TONE 440 250\r\n";
  Deck d(Config());
  d.Keys({key::kDown, key::kDown, key::kEnter, key::kEnter});
  d.t.key_at(seconds(200), key::for_char('q'));
  Micros ended{0};
  d.p.playback_ending = [&] { ended = d.t.m().now(); };
  d.p.Run();
  EXPECT_EQ(d.p.Countdown, 0);
  EXPECT_GT(ended, seconds(41 * 2.5));
  // Each line's tone (a 440 Hz stretch of over two seconds) counted one block.
  const auto& changes = d.t.speaker().changes();
  int tones = 0;
  // A tone's length is the gap to the next change, so the last change has none. Writing i + 1 <
  // size() also keeps an empty list from wrapping below zero.
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    if (changes[i].freq_hz == 440 && changes[i + 1].at - changes[i].at > seconds(2)) ++tones;
  }
  EXPECT_EQ(tones, 41);
}

// Playback starts after the Enter at 0.8 s and is stopped at 10 s, so about nine blocks are
// written from column 19 on. Column 19 is therefore filled, while columns 30 and 58 are still
// empty.
TEST_F(PagedeckTest, PlaybackWindowHasTheEmptyBarUnderThePathTitle) {
  Deck d(Config());
  d.Keys({key::kDown, key::kDown, key::kEnter, key::kEnter});
  d.t.key_at(seconds(10), key::for_char('c'));
  d.p.playback_ending = [&] {
    EXPECT_EQ(d.t.row_text(11).substr(16, 1), "\xd5");
    EXPECT_EQ(d.t.row_text(11).substr(45, 17),
              "\xcd\xcd\xcd\xcd"
              "C:\\ALPHA.SND"
              "\xb8");
    EXPECT_EQ(d.t.attr_at(54, 11), 0x1E);
    EXPECT_EQ(d.t.attr_at(30, 13), 0x21);  // still empty there: blue on green
    EXPECT_EQ(d.t.char_at(58, 13), 0xB0);
    EXPECT_EQ(d.t.char_at(19, 13), 0xDB);
    EXPECT_EQ(d.t.attr_at(19, 13), 0x2C);  // light red on green
    EXPECT_EQ(d.t.row_text(12).substr(17, 44), std::string(44, ' '));
  };
  d.p.Run();
  // Countdown falls as blocks are written and is 0 when the bar is full, so stopping this early
  // must leave most of the 41.
  EXPECT_GT(d.p.Countdown, 30);
}

struct StopCase {
  const char* name;
  uint16_t key;
};

// The key comes about four seconds into the playback, so at least 36 blocks must remain, and the
// stop has to follow within a second. Esc ends just the playback: the menu is waiting again with
// the script used up.
TEST_F(PagedeckTest, CEscAndF9StopAPlaybackAndTheMenuComesBack) {
  const StopCase cases[] = {{"c", key::for_char('c')},
                            {"C", key::for_char('C')},
                            {"Esc", key::kEsc},
                            {"F9", key::function_key(9)}};
  Deck before(Config());
  before.Keys({key::kDown, key::kDown});
  before.p.Run();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deck d(Config());
    d.Keys({key::kDown, key::kDown, key::kEnter, key::kEnter});
    d.t.key_at(seconds(5), c.key);
    Micros ended{0};
    d.p.playback_ending = [&] { ended = d.t.m().now(); };
    d.p.Run();
    ASSERT_TRUE(d.t.m().script_exhausted());
    EXPECT_GT(ended, seconds(5));
    EXPECT_LT(ended, seconds(6));
    EXPECT_GE(d.p.Countdown, 36);
    EXPECT_EQ(d.Cells(), before.Cells());  // the menu again, Play selected
    EXPECT_EQ(d.p.toolkit.Depth(), 0);
  }
}

// The full mask, C:\SOUNDS01\SOUNDS02\SOUNDS03\SOUNDS04\*.SND, has 44 characters. deep.snd is
// there to match, so an empty directory cannot be the reason that no picker appears.
TEST_F(PagedeckTest, ACurrentDirectoryTooLongForTheMaskLeavesPlayWithoutAPicker) {
  std::filesystem::create_directories(root_ / "sounds01/sounds02/sounds03/sounds04");
  std::ofstream(root_ / "sounds01/sounds02/sounds03/sounds04/deep.snd") << "TONE 440 10\r\n";
  machine::MachineConfig config = Config();
  config.start_directory = (root_ / "sounds01/sounds02/sounds03/sounds04").string();
  Deck before(config);
  before.Keys({key::kDown, key::kDown});
  before.p.Run();
  Deck d(config);
  d.Keys({key::kDown, key::kDown, key::kEnter});
  d.p.Run();
  ASSERT_TRUE(d.t.m().script_exhausted());
  EXPECT_EQ(d.Cells(), before.Cells());  // C:\SOUNDS01\SOUNDS02\SOUNDS03\SO cannot be listed
}

// If the break at 1 s were ignored, the menu would take the Down at 1.1 s and then wait with the
// script used up, and both checks would fail.
TEST_F(PagedeckTest, CtrlBreakInTheMenuEndsWith255) {
  Deck d(Config());
  d.t.break_at(seconds(1));
  d.Keys({key::kDown}, seconds(1.1));
  EXPECT_EQ(d.p.Run(), 255);
  EXPECT_FALSE(d.t.m().script_exhausted());
}

TEST_F(PagedeckTest, EscInThePickerGoesBackToTheMenu) {
  Deck before(Config());
  before.Keys({key::kDown, key::kDown});
  before.p.Run();
  Deck d(Config());
  d.Keys({key::kDown, key::kDown, key::kEnter, key::kEsc});
  // Set by the hook alone, so it shows that leaving the picker did not start a playback.
  bool played = false;
  d.p.playback_ending = [&] { played = true; };
  d.p.Run();
  ASSERT_TRUE(d.t.m().script_exhausted());
  EXPECT_FALSE(played);
  EXPECT_EQ(d.Cells(), before.Cells());
}

}  // namespace
}  // namespace pagedeck
