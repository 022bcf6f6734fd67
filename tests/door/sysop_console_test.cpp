// The status bar, the help bar and the sysop's hot-key handlers.

#include "door/sysop_console.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "testing/test_machine.h"

namespace door {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Puts a machine, a door and a short name for the door's own console together. Because bars is the
// console inside d, what a test writes to d.run is what the bars show. The order of the members
// matters: d needs t, and bars needs d.
struct Fixture {
  explicit Fixture(int rows = 25) : t(config(rows)), d(t.m()), bars(d.sysop) {}
  static machine::MachineConfig config(int rows) {
    machine::MachineConfig c = default_test_config();
    c.rows = rows;
    return c;
  }
  TestMachine t;
  Door d;
  SysopConsole& bars;  // the door's own
};

TEST(StatusBar, FieldsInTheirColumnsOnLightGrey) {
  Fixture f;
  f.d.run.caller.UserName = "Ann Lee";
  f.d.run.caller.Baud = 14400;
  f.d.run.caller.Node = 2;
  f.d.run.caller.AccessLevel = 100;
  f.d.run.caller.ComPort = 1;
  f.t.run([&] {
    f.d.StartUp();
    f.d.crt.SetTextAttr(0x1E);
    // The cursor is put on the row that the bar is about to take, which is the case where drawing
    // has to move it.
    f.d.crt.GotoXY(7, 25);
    f.bars.DrawStatusBar();
    // The window ends above the bar; the cursor stood on the bottom row and goes up one.
    EXPECT_EQ(f.d.crt.Window().bottom, 24);
    EXPECT_EQ(f.d.crt.WhereX(), 7);
    EXPECT_EQ(f.d.crt.WhereY(), 24);
    EXPECT_EQ(f.d.crt.TextAttr(), 0x1E);
  });
  // The whole row is built as it should look, blanks included, so a stray character between the
  // fields fails as well as a wrong field.
  std::string expected(80, ' ');
  const auto put = [&](std::size_t column, const std::string& text) {
    expected.replace(column - 1, text.size(), text);
  };
  put(2, "User: Ann Lee");
  put(24, "Bps: 14400");
  put(36, "Node: 2");
  put(45, "Access: 100");
  put(58, "Com: 1");
  put(67, "(F1 = help)");
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(f.t.char_at(c, 25), static_cast<uint8_t>(expected[static_cast<std::size_t>(c - 1)]))
        << c;
    // The help hint is eleven characters long, so it covers columns 67 to 77 in its own attribute;
    // the rest of the bar is 0x70.
    EXPECT_EQ(f.t.attr_at(c, 25), c >= 67 && c < 78 ? 0x78 : 0x70) << c;
  }
}

// The fields are written from left to right at fixed columns and nothing is cut to size, so each
// one covers the tail of the one before. Drawing them in another order would change the row.
TEST(StatusBar, LongNameIsCoveredByTheLaterFields) {
  Fixture f;
  f.d.run.caller.UserName = "Bartholomew Featherstonehaugh-Smythe";
  f.d.run.caller.Node = -1;  // shown as an unsigned number
  f.t.run([&] {
    f.d.StartUp();
    f.bars.DrawStatusBar();
  });
  const std::string row = f.t.row_text(25);
  // The name field starts at column 2 and Bps at column 24, so 22 characters of "User: " and the
  // name stay visible.
  EXPECT_EQ(row.substr(1, 22), "User: Bartholomew Feat");
  EXPECT_EQ(row.substr(23, 6), "Bps: 0");
  // "Bps: 0" is only six characters long and ends at column 29, so the name shows through again
  // from column 30 until Node begins at column 36.
  EXPECT_EQ(row.substr(29, 6), "nehaug");     // the piece of the name between the fields
  EXPECT_EQ(row.substr(35, 9), "Node: 655");  // Access covers the rest of 65535
  EXPECT_EQ(row.substr(44, 9), "Access: 0");
}

TEST(StatusBar, FiftyRowScreenAndOutputScrollsAboveTheBar) {
  Fixture f(50);
  f.t.run([&] {
    f.d.StartUp();
    f.bars.DrawStatusBar();
    // Row 49 is the last one inside the window, so the line feed after "last line" scrolls the
    // text up to row 48 and leaves the bar on row 50 alone.
    f.d.crt.GotoXY(1, 49);
    f.d.crt.Write("last line\r\nscrolled");
  });
  EXPECT_EQ(f.t.row_text(50).substr(1, 5), "User:");
  EXPECT_EQ(f.t.row_text(48), "last line");
  EXPECT_EQ(f.t.row_text(49), "scrolled");
}

TEST(StatusBar, F1SwapsToTheHelpBarAndBackFromTheCurrentRecord) {
  Fixture f;
  f.t.run([&] {
    f.d.StartUp();
    // The swap goes by this flag, so it has to say that the status bar is up before the first
    // call.
    f.bars.StatusBarShown = true;
    f.bars.DrawStatusBar();
    f.bars.ToggleHelpBar();
    EXPECT_FALSE(f.bars.StatusBarShown);
    std::string expected(80, ' ');
    const auto put = [&](std::size_t column, const std::string& text) {
      expected.replace(column - 1, text.size(), text);
    };
    put(63, "(F1 to return)");
    put(2, "Drop to Dos: F3");
    put(21, "HangUp: F2");
    put(34, "Terminate: F10");
    put(51, "ESC: Quit");
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    // row_text drops the blanks at the end of a row, so the expected text had to lose its own
    // first.
    EXPECT_EQ(f.t.row_text(25), expected);
    EXPECT_EQ(f.t.attr_at(63, 25), 0x70);
    // The name changes while the help bar is up; seeing it after the swap back shows that the bar
    // is drawn anew and not restored from a saved copy.
    f.d.run.caller.UserName = "Changed";
    f.bars.ToggleHelpBar();
    EXPECT_TRUE(f.bars.StatusBarShown);
    EXPECT_EQ(f.t.row_text(25).substr(1, 13), "User: Changed");
  });
}

TEST(SysopKeys, SnoopOnlyInRemoteModeWithItsTwoBeeps) {
  Fixture f;
  f.t.run([&] {
    f.d.StartUp();
    // In local mode there is no caller to snoop on, so the key must not even beep.
    f.d.run.terminal.LocalMode = true;
    f.bars.ToggleSnoop();
    EXPECT_TRUE(f.t.speaker().changes().empty());

    f.d.run.terminal.LocalMode = false;
    f.d.crt.Write("caller's text");
    f.bars.ToggleSnoop();
    // The first press switches the local display off and replaces the caller's text with the hint;
    // the second switches it on and clears the hint away.
    EXPECT_FALSE(f.d.run.terminal.LocalDisplay);
    EXPECT_EQ(f.t.row_text(1), "Hit F5 to snoop in on caller");
    f.bars.ToggleSnoop();
    EXPECT_TRUE(f.d.run.terminal.LocalDisplay);
    EXPECT_EQ(f.t.row_text(1), "");
  });
  const auto& tones = f.t.speaker().changes();
  // Each beep logs two changes, on and off, so entries 0 and 2 are the pitches and entry 1 ends
  // the first beep.
  ASSERT_EQ(tones.size(), 4U);
  // The PC's timer divides its clock by a whole number, so a pitch comes out only close to the one
  // asked for.
  EXPECT_NEAR(tones[0].freq_hz, 1500, 2);
  EXPECT_NEAR(tones[2].freq_hz, 2000, 2);
  EXPECT_NEAR(static_cast<double>((tones[1].at - tones[0].at).count()), 50'000, 1'000);
}

TEST(SysopKeys, PgUpThreeTimesAddsFifteenMinutes) {
  Fixture f;
  f.t.run([&] {
    f.d.StartUp();
    f.d.time.SetDeadline(600);
    for (int i = 0; i < 3; ++i) f.bars.AddFiveMinutes();
    // 600 s plus three times 300 s is 1500 s: each press adds to the deadline as the last one left
    // it.
    EXPECT_EQ(f.d.time.SecondsLeft(), 1500);
  });
}

TEST(SysopKeys, TerminateAndHangUpEndWithZeroAfterTheExitHook) {
  for (const bool hang_up : {false, true}) {
    Fixture f;
    bool hung_up = false;
    // The recorder takes the place of the real hang-up, so the test can tell that F2's handler
    // calls it and F10's does not.
    f.bars.SetHangUp([&] { hung_up = true; });
    const int code = f.t.run([&] {
      f.d.StartUp();
      // Starting in remote mode makes the change visible: hanging up turns LocalMode on, since the
      // caller is gone, while terminating leaves it off.
      f.d.run.terminal.LocalMode = false;
      f.d.time.SetExitHook([&] { f.d.ExitStep(); });
      f.d.crt.SetTextAttr(0x70);
      f.d.screen.FillCells(1, 24, 'x', 160);
      if (hang_up) {
        f.bars.HangUpCaller();
      } else {
        f.bars.TerminateDoor();
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(hung_up, hang_up);
    EXPECT_EQ(f.d.run.terminal.LocalMode, hang_up);
    EXPECT_EQ(f.t.row_text(24), "");
    EXPECT_EQ(f.t.row_text(25), "");
  }
}

}  // namespace
}  // namespace door
