// The split-screen chat: its screen, the two windows and their keys, the wrap through the
// pending keys, the clock, and the sysop's Esc.

#include "term/split_chat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/scan_codes.h"
#include "testing/chat_rig.h"

namespace term {
namespace {

using machine::Micros;
using rig::ChatRig;
using rig::ChatRigOptions;
using rig::Snapshot;
namespace key = machine::key;

constexpr uint8_t kSysopRow = 3;    // first text row of window 1
constexpr uint8_t kCallerRow = 14;  // first text row of window 2
// A window's text runs from column 2 to column 79; columns 1 and 80 hold the frame.
const std::string kBlankLine(78, ' ');

// Runs a split chat over the script that script() adds (the sysop's Esc is added last) and
// gives the snapshots taken in it.
std::vector<Snapshot> Chat(ChatRig& rig, const std::function<void(ChatRig&)>& script,
                           caller::EmulationKind emulation = caller::EmulationKind::Ansi) {
  // The whole script is queued before the chat starts, and the Esc must come last because it ends
  // the chat. The rig belongs to the test, which can still look at the bytes sent to the caller
  // afterwards.
  script(rig);
  rig.SysopEsc();
  EXPECT_EQ(rig.Run(emulation, [&] { rig.split_chat_mode.SplitChat(); }), 0);
  return rig.snaps;
}

// For tests that need nothing but the snapshots: the rig lives only for this call, and the
// snapshots are returned by value, so they outlast it.
std::vector<Snapshot> Chat(const std::function<void(ChatRig&)>& script,
                           const ChatRigOptions& o = {}) {
  ChatRig rig(o);
  return Chat(rig, script);
}

// Takes the character as uint8_t so that frame characters such as 0xCD can be passed as they are.
// n must not be negative: the cast would turn it into a huge length.
std::string Repeat(uint8_t c, int n) {
  return std::string(static_cast<std::size_t>(n), static_cast<char>(c));
}

// Pins the fixed layout row by row: title bar on 1, the sysop's frame on 2 to 11, help bar on 12,
// the caller's frame on 13 to 22, bottom bar on 23. The full-row strings add up to 80 columns, so
// a shift of one column anywhere fails.
TEST(SplitChat, ScreenLayout) {
  const auto snaps = Chat([](ChatRig& r) { r.Snap(); });
  ASSERT_EQ(snaps.size(), 1u);
  const Snapshot& s = snaps[0];
  // Title bar.
  EXPECT_EQ(s.text(1), " " + Repeat(' ', 32) + "Ten chars!" + Repeat(' ', 37));
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.attr_at(c, 1), 0x1F) << c;
  // Both frames, double across and single down, with their titles.
  for (const int top : {2, 13}) {
    EXPECT_EQ(s.char_at(1, top), 0xD5);
    EXPECT_EQ(s.char_at(80, top), 0xB8);
    EXPECT_EQ(s.text(top + 9), "\xD4" + Repeat(0xCD, 78) + "\xBE");
    for (int row = top + 1; row <= top + 8; ++row) {
      EXPECT_EQ(s.text(row), "\xB3" + kBlankLine + "\xB3") << row;
      EXPECT_EQ(s.attr_at(1, row), 0x01);
      EXPECT_EQ(s.attr_at(80, row), 0x01);
    }
  }
  EXPECT_EQ(s.text(2), "\xD5" + Repeat(0xCD, 32) + "[Chris Sysop]" + Repeat(0xCD, 33) + "\xB8");
  // The brackets are brighter than the name between them: '[' stands in column 34, the 11 letters
  // in 35 to 45 and ']' in 46. Column 47 is back in the frame's own colour.
  EXPECT_EQ(s.attr_at(34, 2), 0x0F);
  EXPECT_EQ(s.attr_at(35, 2), 0x0B);
  EXPECT_EQ(s.attr_at(46, 2), 0x0F);
  EXPECT_EQ(s.attr_at(47, 2), 0x01);
  EXPECT_EQ(s.text(13), "\xD5" + Repeat(0xCD, 33) + "[Pat McGee]" + Repeat(0xCD, 34) + "\xB8");
  // Help bar and bottom bar with the clock.
  EXPECT_EQ(s.text(12), " ^W clear window" + Repeat(' ', 47) + "^Y Erase line    ");
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(s.attr_at(c, 12), 0x1B) << c;
  EXPECT_EQ(s.text(23), " Time: 10:00am" + Repeat(' ', 49) + "Date: 02/03/1996 ");
  // Labels are 0x1B and values 0x1F, so the colour changes exactly at the edges of the time,
  // columns 8 to 14, and of the date, columns 70 to 79.
  EXPECT_EQ(s.attr_at(7, 23), 0x1B);
  EXPECT_EQ(s.attr_at(8, 23), 0x1F);
  EXPECT_EQ(s.attr_at(14, 23), 0x1F);
  EXPECT_EQ(s.attr_at(15, 23), 0x1B);
  EXPECT_EQ(s.attr_at(64, 23), 0x1B);
  EXPECT_EQ(s.attr_at(70, 23), 0x1F);
  EXPECT_EQ(s.attr_at(79, 23), 0x1F);
  EXPECT_EQ(s.attr_at(80, 23), 0x1B);
  // The cursor waits in the sysop's window.
  EXPECT_EQ(s.cursor_column, 2);
  EXPECT_EQ(s.cursor_row, kSysopRow);
}

// The expected start columns follow 39 - length / 2, rounded down: 10 characters give 34, 9 give
// 35 and none gives 39. For a name this is the column of its opening bracket. A title of 77 starts
// at column 1 and a name of 75 at column 2, just right of the corner; one character more would
// start a column further left, off the bar or on the corner.
TEST(SplitChat, TitlesAreCentredAndKeepToTheirBars) {
  struct Case {
    std::string title, sysop;
    int title_column, name_column;
    std::size_t title_shown, name_shown;
  };
  const std::vector<Case> cases{
      {"Ten chars!", "0123456789", 34, 34, 10, 10},
      {"Nine char", "012345678", 35, 35, 9, 9},
      {"", "", 39, 39, 0, 0},
      // Longer than the bar or the frame can show: cut where the centring still fits.
      {Repeat('t', 200), Repeat('n', 200), 1, 2, 77, 75},
  };
  for (const Case& c : cases) {
    ChatRigOptions o;
    o.title = c.title;
    o.sysop = c.sysop;
    // Both names are set alike, so one expected string serves the sysop's frame and the caller's.
    o.alias = c.sysop;
    const auto snaps = Chat([](ChatRig& r) { r.Snap(); }, o);
    ASSERT_EQ(snaps.size(), 1u);
    const Snapshot& s = snaps[0];
    const std::string shown_title = c.title.substr(0, c.title_shown);
    EXPECT_EQ(s.text(1, c.title_column, c.title_column + static_cast<int>(c.title_shown) - 1),
              shown_title)
        << c.title;
    for (const int row : {2, 13}) {
      // The column of the closing bracket: for 75 letters from column 2 it is 2 + 75 + 1 = 78,
      // still clear of the corner in column 80.
      const int last = c.name_column + static_cast<int>(c.name_shown) + 1;
      EXPECT_EQ(s.text(row, c.name_column, last), "[" + c.sysop.substr(0, c.name_shown) + "]")
          << c.sysop << " row " << row;
      EXPECT_EQ(s.char_at(1, row), 0xD5);
      EXPECT_EQ(s.char_at(80, row), 0xB8);
    }
    // The rows next to the bars must be untouched: text that ran past column 80 would spill onto
    // the row below.
    EXPECT_EQ(s.text(3), "\xB3" + kBlankLine + "\xB3");
    EXPECT_EQ(s.char_at(1, 12), ' ');
    EXPECT_EQ(s.char_at(2, 12), '^');
  }
}

// The edges of the 12-hour form: hour 0 shows as 12am, hour 12 stays 12 but turns to pm, and hour
// 13 becomes 01 with its leading zero, which keeps the time seven characters wide.
TEST(SplitChat, ClockInTwelveHourForm) {
  struct Case {
    int hour, minute;
    const char* shown;
  };
  for (const Case& c : {Case{0, 5, "12:05am"}, Case{12, 5, "12:05pm"}, Case{13, 5, "01:05pm"},
                        Case{11, 59, "11:59am"}, Case{23, 0, "11:00pm"}}) {
    ChatRigOptions o;
    o.hour = c.hour;
    o.minute = c.minute;
    const auto snaps = Chat([](ChatRig& r) { r.Snap(); }, o);
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_EQ(snaps[0].text(23, 8, 14), c.shown);
    EXPECT_EQ(snaps[0].text(23, 70, 79), "02/03/1996");
  }
}

// The clock moves on only when keys arrive; the date too, at midnight.
TEST(SplitChat, ClockFollowsTheKeys) {
  ChatRigOptions o;
  o.hour = 23;
  o.minute = 59;
  o.second = 50;
  // Twenty seconds after 23:59:50 it is 00:00:10 on the next day, so a single pause moves the
  // minute, the am/pm mark and the date together.
  const auto snaps =
      Chat([](ChatRig& r) { r.Pause(Micros{20'000'000}).Snap().CallerTypes("a").Snap(); }, o);
  ASSERT_EQ(snaps.size(), 2u);
  // The sysop's snapshot key is taken in before the clock is looked at again.
  EXPECT_EQ(snaps[0].text(23, 8, 14), "11:59pm");
  EXPECT_EQ(snaps[0].text(23, 70, 79), "02/03/1996");
  EXPECT_EQ(snaps[1].text(23, 8, 14), "12:00am");
  EXPECT_EQ(snaps[1].text(23, 70, 79), "02/04/1996");
  EXPECT_EQ(snaps[1].char_at(2, kCallerRow), 'a');
  EXPECT_EQ(snaps[1].cursor_row, kCallerRow);
  EXPECT_EQ(snaps[1].cursor_column, 3);
}

TEST(SplitChat, CallersTextIsColouredByKind) {
  const auto snaps = Chat([](ChatRig& r) { r.CallerTypes("Hi there").Snap(); });
  ASSERT_EQ(snaps.size(), 1u);
  const Snapshot& s = snaps[0];
  EXPECT_EQ(s.text(kCallerRow, 2, 9), "Hi there");
  // Capitals get 0x0F, small letters 0x0B and the space 0x03, so the colour is chosen per
  // character and not per word.
  const std::vector<uint8_t> attrs{0x0F, 0x0B, 0x03, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(s.attr_at(2 + i, kCallerRow), attrs[static_cast<std::size_t>(i)]) << i;
  }
  EXPECT_EQ(s.text(kSysopRow), "\xB3" + kBlankLine + "\xB3");
}

// Each window keeps its own cursor while the other side types: after the sysop's c the caller's d
// lands behind ab, in column 4, and not at the start of the row.
TEST(SplitChat, EachSideTypesInItsWindow) {
  const auto snaps = Chat(
      [](ChatRig& r) { r.CallerTypes("ab").Snap().Sysop("c").Snap().CallerTypes("d").Snap(); });
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_EQ(snaps[0].text(kCallerRow, 2, 3), "ab");
  // The snapshot key itself is the sysop's: the cursor has jumped to the upper window.
  EXPECT_EQ(snaps[1].text(kSysopRow, 2, 2), "c");
  EXPECT_EQ(snaps[1].cursor_column, 3);
  EXPECT_EQ(snaps[1].cursor_row, kSysopRow);
  EXPECT_EQ(snaps[2].text(kCallerRow, 2, 4), "abd");
  EXPECT_EQ(snaps[2].cursor_column, 5);
  EXPECT_EQ(snaps[2].cursor_row, kCallerRow);
}

// Each case is followed by a b from the same side. It must land in the first text column with the
// rest of the row blank, which shows that the keys before it neither wrote anything nor moved the
// cursor. The pause after the cursor key outlasts the 50 ms, or the b would be swallowed with the
// sequence.
TEST(SplitChat, KeysThatWriteNothing) {
  struct Case {
    const char* name;
    bool caller;
    std::function<void(ChatRig&)> keys;
  };
  const std::vector<Case> cases{
      // Whatever arrives in the 50 ms after a caller's ESC is taken as its sequence.
      {"caller's cursor key", true, [](ChatRig& r) { r.Caller("\x1b[A").Pause(Micros{100'000}); }},
      {"caller's control bytes", true, [](ChatRig& r) { r.Caller("\x01\x02\x0c\x16\x1a"); }},
      {"sysop's F7", false, [](ChatRig& r) { r.SysopKey(key::extended(0x41)); }},
      {"sysop's control byte", false, [](ChatRig& r) { r.Sysop("\x02"); }},
  };
  for (const Case& c : cases) {
    const auto snaps = Chat([&](ChatRig& r) {
      c.keys(r);
      if (c.caller) {
        r.CallerTypes("b");
      } else {
        r.Sysop("b");
      }
      r.Snap();
    });
    ASSERT_EQ(snaps.size(), 1u) << c.name;
    const int row = c.caller ? kCallerRow : kSysopRow;
    // The literal is split after \xB3 because b is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(snaps[0].text(row),
              "\xB3"
              "b" +
                  Repeat(' ', 77) + "\xB3")
        << c.name;
  }
}

// Spaces on a blank row cannot be seen, so the x after the Tab does the measuring: five spaces
// fill columns 2 to 6 and it must stand in column 7.
TEST(SplitChat, TabGivesFiveSpacesInTheTypistsWindow) {
  for (const bool caller : {false, true}) {
    const auto snaps = Chat([&](ChatRig& r) {
      if (caller) {
        r.CallerTypes("\tx");
      } else {
        r.SysopKey(key::kTab).Sysop("x");
      }
      r.Snap();
    });
    ASSERT_EQ(snaps.size(), 1u);
    const int row = caller ? kCallerRow : kSysopRow;
    EXPECT_EQ(snaps[0].text(row, 2, 7), "     x") << caller;
  }
}

// The window does not scroll. Enter on its last row, screen row 10, blanks all eight rows and puts
// the cursor back in the first, where the next letter goes.
TEST(SplitChat, EnterOnTheEighthRowStartsTheWindowAgain) {
  const auto snaps = Chat([](ChatRig& r) {
    r.Sysop("1\r2\r3\r4\r5\r6\r7\r8").Snap().Sysop("\r").Snap().Sysop("z").Snap();
  });
  ASSERT_EQ(snaps.size(), 3u);
  EXPECT_EQ(snaps[0].text(kSysopRow + 7, 2, 2), "8");
  for (int row = kSysopRow; row < kSysopRow + 8; ++row) {
    EXPECT_EQ(snaps[1].text(row, 2, 79), kBlankLine) << row;
  }
  EXPECT_EQ(snaps[1].cursor_column, 2);
  EXPECT_EQ(snaps[1].cursor_row, kSysopRow);
  EXPECT_EQ(snaps[2].text(kSysopRow, 2, 3), "z ");
}

// Each typed string is exactly 78 characters, the width of a window, so its last character
// triggers the wrap. In the first case 12 characters precede the 66 letters of the unfinished
// word; those letters are erased and typed again on the next row, and the x joins them there. When
// the line ends in a space nothing has to move.
TEST(SplitChat, FullLineWrapsThroughThePendingKeys) {
  struct Case {
    const char* name;
    std::string typed;  // then x
    std::string first_row, second_row;
    std::size_t erased;
  };
  const std::string word(66, 'w');
  const std::vector<Case> cases{
      {"unfinished word moves", "hello world " + word, "hello world", word + "x", 66},
      {"no space: the 78th moves", Repeat('n', 78), Repeat('n', 77), "nx", 1},
      {"ends in a space", Repeat('s', 77) + " ", Repeat('s', 77), "x", 0},
  };
  for (const Case& c : cases) {
    for (const bool caller : {false, true}) {
      ChatRig rig;
      const auto snaps = Chat(rig, [&](ChatRig& r) {
        if (caller) {
          r.Caller(c.typed).CallerTypes("x");
        } else {
          r.Sysop(c.typed).Sysop("x");
        }
        r.Snap();
      });
      ASSERT_EQ(snaps.size(), 1u) << c.name;
      const int row = caller ? kCallerRow : kSysopRow;
      const Snapshot& s = snaps[0];
      EXPECT_EQ(s.text(row, 2, 79),
                c.first_row + Repeat(' ', 78 - static_cast<int>(c.first_row.size())))
          << c.name;
      EXPECT_EQ(s.text(row + 1, 2, 79),
                c.second_row + Repeat(' ', 78 - static_cast<int>(c.second_row.size())))
          << c.name;
      // Text starts in column 2, so the last character of a row stands in column 1 + length. Here
      // that is the x, typed after the wrap and coloured as a small letter.
      EXPECT_EQ(s.attr_at(1 + static_cast<int>(c.second_row.size()), row + 1), 0x0B) << c.name;
      // The caller sees the letters erased before the cursor moves to the new row.
      std::string erase;
      for (std::size_t i = 0; i < c.erased; ++i) erase += "\b \b";
      std::size_t erasures = 0;
      // The total must match exactly, so an erasure anywhere else in the bytes sent up to the
      // snapshot fails too.
      for (std::size_t at = s.sent.find("\b \b"); at != std::string::npos;
           at = s.sent.find("\b \b", at + 1)) {
        ++erasures;
      }
      EXPECT_EQ(erasures, c.erased) << c.name;
      // The erasures must be unbroken and followed at once by an escape sequence. With nothing to
      // erase, this asks only that some escape sequence was sent.
      EXPECT_NE(s.sent.find(erase + "\x1b["), std::string::npos) << c.name;
    }
  }
}

TEST(SplitChat, EditingKeys) {
  struct Case {
    const char* name;
    std::function<void(ChatRig&)> keys;
    std::string row;  // the sysop window's first row, columns 2 to 9
    int cursor_column;
  };
  const std::vector<Case> cases{
      {"Ctrl-Y erases the typed text", [](ChatRig& r) { r.Sysop("hello\x19"); }, "        ", 2},
      {"Ctrl-Y then typing",
       [](ChatRig& r) {
         // Split so that the a and b are typed as letters and not read as more hex digits of \x19.
         r.Sysop(
             "hello\x19"
             "ab");
       },
       "ab      ", 4},
      {"backspace", [](ChatRig& r) { r.Sysop("abc").SysopKey(key::kBackspace); }, "ab      ", 4},
      {"backspace at the first column", [](ChatRig& r) { r.SysopKey(key::kBackspace).Sysop("a"); },
       "a       ", 3},
      {"Ctrl-W blanks the window", [](ChatRig& r) { r.Sysop("abc\rdef\x17"); }, "        ", 2},
  };
  for (const Case& c : cases) {
    const auto snaps = Chat([&](ChatRig& r) {
      c.keys(r);
      r.Snap();
    });
    ASSERT_EQ(snaps.size(), 1u) << c.name;
    EXPECT_EQ(snaps[0].text(kSysopRow, 2, 9), c.row) << c.name;
    // The second row matters for Ctrl-W, where def was typed on it: the whole window has to go
    // blank, not just the row with the cursor.
    EXPECT_EQ(snaps[0].text(kSysopRow + 1, 2, 9), "        ") << c.name;
    EXPECT_EQ(snaps[0].cursor_column, c.cursor_column) << c.name;
    EXPECT_EQ(snaps[0].cursor_row, kSysopRow) << c.name;
  }
}

TEST(SplitChat, CtrlYOnAnEmptyLineSendsAnEmptyRepeat) {
  ChatRig rig;
  Chat(
      rig, [](ChatRig& r) { r.CallerTypes("\x19"); }, caller::EmulationKind::Avatar);
  // In AVATAR 0x19 repeats a character: here a space, zero times. The length is given explicitly
  // because the string ends in a zero byte, which would otherwise be cut off.
  EXPECT_NE(rig.Sent().find(std::string("\x19\x20\x00", 3)), std::string::npos);
}

// The chat always shows locally; afterwards the sysop's own choice is back. The local screen
// is cleared after that choice is back, so a sysop who does not watch keeps the last picture.
TEST(SplitChat, SysopEscEndsTheChat) {
  for (const bool watching : {true, false}) {
    ChatRig rig;
    // The caller's Esc comes first and must not end the chat: the sysop's a, typed after it, still
    // shows in the window.
    rig.CallerTypes("\x1b").Pause(Micros{100'000}).Sysop("a").SysopEsc();
    const int code = rig.Run(caller::EmulationKind::Ansi, [&] {
      rig.run.terminal.LocalDisplay = watching;
      rig.split_chat_mode.SplitChat();
      EXPECT_EQ(rig.run.terminal.LocalDisplay, watching);
      EXPECT_FALSE(rig.chat.ChatActive);
      EXPECT_EQ(rig.crt.TextAttr(), 0x07);
    });
    EXPECT_EQ(code, 0);
    // row_text gives an empty string for a blank row. With LocalDisplay off beforehand, the a on
    // this row proves both that the chat was drawn locally and that the final clear did not reach
    // the local screen.
    EXPECT_EQ(rig.t().row_text(kSysopRow), watching ? ""
                                                    : "\xB3"
                                                      "a" +
                                                          Repeat(' ', 77) + "\xB3");
    if (watching) {
      for (int row = 1; row <= 25; ++row) EXPECT_EQ(rig.t().row_text(row), "") << row;
    }
    const std::string sent = rig.Sent();
    // Whatever the sysop's choice, the last the caller gets is a colour reset, a screen clear and
    // the cursor sent home.
    const std::string end = "\x1b[0m\x1b[2J\x1b[H";
    ASSERT_GE(sent.size(), end.size());
    EXPECT_EQ(sent.substr(sent.size() - end.size()), end);
  }
}

// Runs the rig directly, as Chat() expects exit code 0. No Esc is queued, because the program ends
// with code 1 before any key is needed.
TEST(SplitChat, MissingConfigEndsTheProgram) {
  ChatRigOptions o;
  o.write_config = false;
  ChatRig rig(o);
  EXPECT_EQ(rig.Run(caller::EmulationKind::Ansi, [&] { rig.split_chat_mode.SplitChat(); }), 1);
  EXPECT_EQ(rig.t().row_text(1), " Error Reading C:\\CONFIG.RA");
}

// A taller screen keeps the chat's 25-row layout at its top; nothing is drawn below it.
TEST(SplitChat, TallerScreenKeepsTheLayoutAtTheTop) {
  ChatRigOptions o;
  o.rows = 50;
  const auto snaps = Chat([](ChatRig& r) { r.CallerTypes("Hi").Snap(); }, o);
  ASSERT_EQ(snaps.size(), 1u);
  const Snapshot& s = snaps[0];
  EXPECT_EQ(s.rows, 50);
  EXPECT_EQ(s.text(23, 1, 6), " Time:");
  EXPECT_EQ(s.text(kCallerRow, 2, 3), "Hi");
  // The bottom bar on row 23 is the last row drawn, so everything from 24 down must be blank.
  for (int row = 24; row <= 50; ++row) EXPECT_EQ(s.text(row), Repeat(' ', 80)) << row;
}

}  // namespace
}  // namespace term
