// Door output: the text form carried out on the local console and sent to the caller in the
// caller's emulation, call by call.

#include "term/door_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_io_fixture.h"

namespace term {
namespace {

using rig::CallerOn;
using rig::DoorIo;
using Sends = std::vector<std::string>;

// One stream with the PortSend calls expected for each emulation. Each string in a Sends list is
// one call, so a case checks how the output is divided as well as its bytes.
struct StreamCase {
  const char* name;
  std::string stream;
  Sends ascii, ansi, avatar;
};

// What each emulation receives, PortSend call by PortSend call, for a text written from
// attribute 0x07 with the caller's terminal at 0x07 and the sysop not watching.
TEST(DoorOutput, SendsPerEmulationAndCall) {
  // A colour change is held back and goes out in the same call as the next character: 07h to 0Fh
  // gives ESC[1m and H together. Only the parts that differ are sent, so 07h to 1Fh needs just
  // 1;44. Some literals are cut after an escape because the compiler would read a following hex
  // digit, such as the a after \x02, as part of the escape.
  const std::vector<StreamCase> cases{
      {"attribute then text",
       "\x16\x01\x0fHi",
       {"H", "i"},
       {"\x1b[1mH", "i"},
       {"\x16\x01\x0fH", "i"}},
      {"repeat character", "\x19-\x05", Sends(5, "-"), Sends(5, "-"), {"\x19-\x05"}},
      {"repeat with a pending colour",
       std::string("\x16\x01\x0e\x19=\x02", 6),
       {"=", "="},
       {"\x1b[1;33m=", "="},
       {"\x16\x01\x0e\x19=\x02"}},
      {"repeat pattern",
       std::string("\x16\x19\x02"
                   "ab\x03",
                   6),
       Sends{"a", "b", "a", "b", "a", "b"},
       Sends{"a", "b", "a", "b", "a", "b"},
       {std::string("\x16\x19\x02"
                    "ab\x03",
                    6)}},
      {"go to", "\x16\x08\x05\x0a", {}, {"\x1b[5;10H"}, {"\x16\x08\x05\x0a"}},
      {"unknown code dropped",
       "\x16\x0a"
       "A",
       {"A"},
       {"A"},
       {"A"}},
      {"blink on", "\x16\x02x", {"x"}, {"\x1b[5;40mx"}, {"\x16\x01\x07\x16\x02x"}},
      {"clear to end of line",
       "\x16\x01\x1f\x16\x07",
       {},
       {"\x1b[1;44m\x1b[K"},
       {"\x16\x01\x1f\x16\x07"}},
      {"clear screen, colour first",
       "\x16\x01\x1f\x0c",
       {"\f"},
       {"\x1b[1;44m", "\x1b[2J\x1b[H"},
       {"\x16\x01\x1f", "\f"}},
      {"clear screen, colour unchanged", "\x0c", {"\f"}, {"\x1b[2J\x1b[H"}, {"\f"}},
      {"cursor up in the text", "\x16\x03", {}, {"\x1b[1A"}, {"\x16\x19\x02\x16\x03\x01"}},
      {"cursor down in the text", "\x16\x04", {"\n"}, {"\x1b[1B"}, {"\x16\x19\x02\x16\x04\x01"}},
      {"bell", "\a", {"\a"}, {"\a"}, {"\a"}},
  };
  for (const StreamCase& c : cases) {
    for (const auto& [emulation, expected] : {std::pair{caller::EmulationKind::Ascii, c.ascii},
                                              {caller::EmulationKind::Ansi, c.ansi},
                                              {caller::EmulationKind::AnsiR, c.ansi},
                                              {caller::EmulationKind::Avatar, c.avatar}}) {
      // A new rig for each emulation, so that neither the last sent attribute nor a half-read code
      // carries over into the next run.
      DoorIo io;
      io.Run(emulation, [&] {
        io.run.terminal.LocalDisplay = false;
        io.out.WriteText(c.stream);
      });
      EXPECT_EQ(io.driver.sends, expected)
          << c.name << ", emulation " << static_cast<int>(emulation);
    }
  }
}

// With the local display off the text does not reach the screen, but the attribute is still
// followed, since later colour changes for the caller are worked out from it.
TEST(DoorOutput, WorkedExampleLeavesTheAttributeAndShowsNothingLocally) {
  DoorIo io;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.run.terminal.LocalDisplay = false;
    io.out.WriteText("\x16\x01\x0fHi");
    EXPECT_EQ(io.crt.TextAttr(), 0x0F);
  });
  EXPECT_EQ(io.t().row_text(1), "");
}

// Cursor moves called directly: the caller gets the full count, the local cursor stops at
// the window's edge.
TEST(DoorOutput, RelativeMovesPerEmulation) {
  struct Case {
    const char* name;
    // A pointer to the member function lets one loop drive all four moves.
    void (DoorOutput::*move)(uint8_t);
    uint8_t count;
    int column, row;  // local cursor afterwards, from column 12 of row 5
    Sends ascii, ansi, avatar;
  };
  // ANSI takes the count as a number. AVATAR gets a repeated pattern of length 2, the move code,
  // followed by the count as a byte: 250 is FAh. ASCII has only characters to move with: a
  // backspace per column to the left, a space per column to the right, nothing for up, and a
  // single line feed for down whatever the count.
  const std::vector<Case> cases{
      {"left past the edge",
       &DoorOutput::CursorLeft,
       250,
       1,
       5,
       Sends(250, "\b"),
       {"\x1b[250D"},
       {"\x16\x19\x02\x16\x05\xfa"}},
      {"left",
       &DoorOutput::CursorLeft,
       3,
       9,
       5,
       Sends(3, "\b"),
       {"\x1b[3D"},
       {"\x16\x19\x02\x16\x05\x03"}},
      {"right past the edge",
       &DoorOutput::CursorRight,
       100,
       80,
       5,
       Sends(100, " "),
       {"\x1b[100C"},
       {"\x16\x19\x02\x16\x06\x64"}},
      {"up past the edge",
       &DoorOutput::CursorUp,
       9,
       12,
       1,
       {},
       {"\x1b[9A"},
       {"\x16\x19\x02\x16\x03\x09"}},
      {"down, one line feed",
       &DoorOutput::CursorDown,
       3,
       12,
       8,
       {"\n"},
       {"\x1b[3B"},
       {"\x16\x19\x02\x16\x04\x03"}},
      {"down past the edge",
       &DoorOutput::CursorDown,
       200,
       12,
       25,
       {"\n"},
       {"\x1b[200B"},
       {"\x16\x19\x02\x16\x04\xc8"}},
  };
  for (const Case& c : cases) {
    for (const auto& [emulation, expected] : {std::pair{caller::EmulationKind::Ascii, c.ascii},
                                              {caller::EmulationKind::Ansi, c.ansi},
                                              {caller::EmulationKind::Avatar, c.avatar}}) {
      DoorIo io;
      io.Run(emulation, [&] {
        // Moves the local cursor only and sends nothing, so the recorded calls hold just the move
        // under test.
        io.crt.GotoXY(12, 5);
        (io.out.*c.move)(c.count);
        EXPECT_EQ(io.crt.WhereX(), c.column) << c.name;
        EXPECT_EQ(io.crt.WhereY(), c.row) << c.name;
      });
      EXPECT_EQ(io.driver.sends, expected)
          << c.name << ", emulation " << static_cast<int>(emulation);
    }
  }
}

TEST(DoorOutput, MovesStopAtTheEdgeOfASmallerWindow) {
  DoorIo io;
  io.Run(caller::EmulationKind::Ansi, [&] {
    // Columns 11 to 30 and rows 3 to 8 make a window of 20 by 6. WhereX and WhereY count from its
    // corner, so the moves of 50 stop at 20 and 6.
    io.crt.SetWindow(11, 3, 30, 8);
    io.crt.GotoXY(5, 2);
    io.out.CursorRight(50);
    EXPECT_EQ(io.crt.WhereX(), 20);
    io.out.CursorDown(50);
    EXPECT_EQ(io.crt.WhereY(), 6);
  });
}

// A code split anywhere over several calls acts as if written in one.
TEST(DoorOutput, CodesSplitAcrossCalls) {
  // The lengths 15 and 7 must be kept in step with their literals when the stream is edited. The
  // repeated pattern is the three bytes a, b and 16h, with 02 as its count, so it ends on the byte
  // that starts a code.
  const std::string stream = std::string("\x16\x01\x1eTitle\x19-\x04\x16\x08\x03\x05", 15) +
                             "x\x16\x02"
                             "y" +
                             std::string(
                                 "\x16\x19\x03"
                                 "ab\x16\x02",
                                 7) +
                             "\x16\x0a"
                             "z\x0c"
                             "end";
  for (const caller::EmulationKind emulation :
       {caller::EmulationKind::Ansi, caller::EmulationKind::Avatar}) {
    // The unsplit run is the reference against which every split position is compared.
    DoorIo whole;
    whole.Run(emulation, [&] { whole.out.WriteText(stream); });
    // Starts at 1 and stops before the size, so both parts hold at least one byte.
    for (std::size_t split = 1; split < stream.size(); ++split) {
      DoorIo parts;
      parts.Run(emulation, [&] {
        parts.out.WriteText(stream.substr(0, split));
        parts.out.WriteText(stream.substr(split));
      });
      // Joined before comparing: the caller must get the same bytes in the same order, while their
      // division into PortSend calls is left open.
      std::string all_whole, all_parts;
      for (const auto& s : whole.driver.sends) all_whole += s;
      for (const auto& s : parts.driver.sends) all_parts += s;
      EXPECT_EQ(all_parts, all_whole) << "split at " << split;
      EXPECT_EQ(parts.t().screen_text(), whole.t().screen_text()) << "split at " << split;
    }
  }
}

// InCode stays true while a code still lacks bytes, here the attribute value. Nothing is sent even
// when the code is complete, because a new colour waits for the next output.
TEST(DoorOutput, SplitAttributeCodeSetsTheAttributeAndOutputsNothing) {
  DoorIo io;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.out.WriteText("\x16\x01");
    EXPECT_TRUE(io.out.InCode());
    io.out.WriteText("\x0e");
    EXPECT_FALSE(io.out.InCode());
    EXPECT_EQ(io.crt.TextAttr(), 0x0E);
    EXPECT_EQ(io.crt.WhereX(), 1);
  });
  EXPECT_TRUE(io.driver.sends.empty());
}

// The caller's AVATAR codes are expanded on the local screen: ab three times, then five dashes.
// RepeatText with a count of 0 writes nothing.
TEST(DoorOutput, RepeatsLocally) {
  DoorIo io;
  io.Run(caller::EmulationKind::Avatar, [&] {
    io.out.WriteText(
        std::string("\x16\x19\x02"
                    "ab\x03|\x19-\x05|",
                    11));
    io.out.RepeatText("xy", 2);
    io.out.RepeatText("q", 0);
  });
  EXPECT_EQ(io.t().row_text(1), "ababab|-----|xyxy");
}

// A pattern longer than CodeBuffer can hold is consumed as announced and dropped; a repeat
// inside a repeated pattern is dropped; the cursor-move patterns move by the count.
TEST(DoorOutput, OversizedAndNestedRepeats) {
  struct Case {
    const char* name;
    std::string stream;
    std::string row;
  };
  std::vector<Case> cases;
  // 251 is the longest pattern that is still carried out; 252 and 255 are one past it and the
  // largest length a byte can give.
  for (const int length : {251, 252, 255}) {
    std::string s("\x16\x19", 2);
    s += static_cast<char>(length);
    s += std::string(static_cast<std::size_t>(length), 'p');
    s += "\x02"
         "after";
    // Two times 251 is 502 characters, which fill the first row of 80 with p. For a dropped
    // pattern, "after" stands at the start of the row only if all pattern bytes and the count were
    // consumed.
    cases.push_back({"pattern", s, length == 251 ? std::string(502, 'p').substr(0, 80) : "after"});
  }
  // The pattern is four bytes, a < and a repeat of = nine times. The inner repeat is dropped on
  // both rounds, which leaves one < from each.
  cases.push_back({"nested repeat", std::string("\x16\x19\x04<\x19=\x09\x02", 8) + "!", "<<!"});
  // After abcdef the cursor is in column 7; four steps left bring it to column 3, where X replaces
  // the c.
  cases.push_back({"move pattern", std::string("abcdef\x16\x19\x02\x16\x05\x04X", 13), "abXdef"});
  for (const Case& c : cases) {
    DoorIo io;
    io.Run(caller::EmulationKind::Ansi, [&] {
      io.out.WriteText(c.stream);
      EXPECT_FALSE(io.out.InCode()) << c.name;
    });
    EXPECT_EQ(io.t().row_text(1), c.row) << c.name;
  }
}

// A UTF-8 caller gets each character in UTF-8; controls and the bytes of the codes (an
// attribute, a count from 80h up) go as they are, so the codes still count characters.
TEST(DoorOutput, AUtf8CallerGetsCharactersInUtf8AndCodesAsTheyStand) {
  struct Case {
    const char* name;
    caller::EmulationKind emulation;
    std::string stream;
    std::string sent;
  };
  // In the pattern case the length byte stays 4 although DBh grows to three bytes and the pattern
  // sent is six bytes long. The count C8h and the attribute 8Fh are above 7Fh too, but are values
  // and not characters, so converting them would break the code.
  const std::vector<Case> cases{
      {"box, shade, accent", caller::EmulationKind::Ansi, "\xC4\xB0\x82",
       "\xE2\x94\x80\xE2\x96\x91\xC3\xA9"},
      {"controls and ASCII", caller::EmulationKind::Ansi, "a\x7F\x07\r\n", "a\x7F\x07\r\n"},
      {"no-break space", caller::EmulationKind::Ascii, "\xFF", "\xC2\xA0"},
      {"repeated character, count 200", caller::EmulationKind::Avatar, "\x19\xC4\xC8",
       "\x19\xE2\x94\x80\xC8"},
      {"pattern with a blinking attribute inside", caller::EmulationKind::Avatar,
       "\x16\x19\x04\x16\x01\x8F\xDB\x05", "\x16\x19\x04\x16\x01\x8F\xE2\x96\x88\x05"},
      {"attribute code itself", caller::EmulationKind::Avatar, "\x16\x01\x1F\xB3",
       "\x16\x01\x1F\xE2\x94\x82"},
  };
  for (const Case& c : cases) {
    DoorIo io;
    io.Run(c.emulation, [&] {
      io.run.terminal.CallerCharset = caller::CharsetKind::Utf8;
      io.run.terminal.LocalDisplay = false;
      io.out.WriteText(c.stream);
    });
    std::string sent;
    for (const auto& s : io.driver.sends) sent += s;
    EXPECT_EQ(sent, c.sent) << c.name;
  }
  // Code page 437 callers get the bytes as the door holds them.
  DoorIo io;
  // The same repeat for a caller left at the default character set: one byte per character, and
  // the code in a single call.
  io.Run(caller::EmulationKind::Avatar, [&] { io.out.WriteText("\x19\xC4\xC8\xB3"); });
  EXPECT_EQ(io.driver.sends, (Sends{"\x19\xC4\xC8", "\xB3"}));
}

// After a clear the caller's colour counts as unknown, so the b is preceded by a full ESC[0m even
// though the attribute is still 07h, as it was for the a.
TEST(DoorOutput, ClearScreenForgetsTheCallersColour) {
  DoorIo io;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.out.WriteText("a");
    io.out.ClearScreen();
    EXPECT_EQ(io.out.LastSentAttr, caller::AttrUnknown);
    io.out.WriteText("b");
    io.run.terminal.LocalMode = true;
    // Puts a known value back, so that the check after the second clear proves that it was reset
    // again. That clear adds nothing to the recorded calls.
    io.out.LastSentAttr = 0x07;
    io.out.ClearScreen();  // also in local mode
    EXPECT_EQ(io.out.LastSentAttr, caller::AttrUnknown);
  });
  EXPECT_EQ(io.driver.sends, (Sends{"a", "\x1b[2J\x1b[H", "\x1b[0mb"}));
}

TEST(DoorOutput, LocalModeAndTheBell) {
  {
    // In local mode the text is shown even with LocalDisplay off, and the bell rings on the
    // console as there is no caller to send it to.
    DoorIo io;
    io.Run(
        caller::EmulationKind::Ansi,
        [&] {
          io.run.terminal.LocalDisplay = false;
          io.out.WriteText(
              "\x16\x01\x0f"
              "ab\a");
        },
        /*remote=*/false);
    EXPECT_TRUE(io.driver.sends.empty());
    EXPECT_EQ(io.t().row_text(1), "ab");
    EXPECT_EQ(io.t().attr_at(1, 1), 0x0F);
    EXPECT_EQ(io.t().console().bells(), 1);
  }
  {
    // With a remote caller the bell goes down the line only; the console stays silent.
    DoorIo io;
    io.Run(caller::EmulationKind::Ansi, [&] { io.out.WriteText("ab\a"); });
    EXPECT_EQ(io.driver.sends, (Sends{"a", "b", "\a"}));
    EXPECT_EQ(io.t().row_text(1), "ab");
    EXPECT_EQ(io.t().console().bells(), 0);
  }
}

// The carrier is asked on the 1st, 257th, 513th ... character; a lost one ends the run.
TEST(DoorOutput, CarrierTestedOncePer256Characters) {
  DoorIo io;
  io.Run(caller::EmulationKind::Ascii, [&] {
    io.out.WriteText(std::string(513, 'x'));
    // An ASCII character is one PortSend call, so the number of sends before a check equals the
    // number of characters before it.
    EXPECT_EQ(io.driver.carrier_checks_at, (std::vector<std::size_t>{0, 256, 512}));
    io.run.terminal.LocalMode = true;
    // 300 characters would take the count from 513 past the next check, at the 769th, if they were
    // counted.
    io.out.WriteText(std::string(300, 'y'));  // not counted in local mode
    io.run.terminal.LocalMode = false;
    io.run.terminal.CarrierWatch = false;
    io.out.WriteText(std::string(300, 'z'));  // nor unwatched
    EXPECT_EQ(io.driver.carrier_checks_at.size(), 3U);
  });
}

TEST(DoorOutput, LostCarrierWhileWritingEndsWithCode3) {
  DoorIo io;
  const int code = io.Run(caller::EmulationKind::Ascii, [&] {
    // Uses up exactly one block of 256, so the next check falls on the first y. It fails before
    // that character is sent, and the number of sends stays at 256.
    io.out.WriteText(std::string(256, 'x'));
    io.driver.carrier = false;
    io.out.WriteText(std::string(10, 'y'));
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(io.driver.sends.size(), 256U);
  // The door has switched to local mode, and the closing message appears on the screen without
  // adding to the caller's sends.
  EXPECT_TRUE(io.run.terminal.LocalMode);
  EXPECT_NE(io.t().screen_text().find("No carrier detected on remote comport (1)..  Exiting.."),
            std::string::npos);
}

TEST(DoorOutput, DrawBoxRowsByteForByte) {
  DoorIo io;
  io.Run(caller::EmulationKind::Avatar, [&] {
    io.crt.GotoXY(5, 4);
    // Text inside the coming box, written to the local screen only. The box is drawn without fill,
    // so it has to survive.
    io.crt.Write("keep");
    io.crt.SetTextAttr(0x4E);
    // Ten rows from row 2 end at row 11. The box has its own attribute 01h, and the 4Eh set before
    // must be back afterwards.
    io.out.DrawBox(1, 2, 80, 10, 4, 0x01, false);
    EXPECT_EQ(io.crt.TextAttr(), 0x4E);
  });
  const std::string top = "\xd5" + std::string(78, '\xcd') + "\xb8";
  const std::string bottom = "\xd4" + std::string(78, '\xcd') + "\xbe";
  EXPECT_EQ(io.t().row_text(2), top);
  EXPECT_EQ(io.t().row_text(11), bottom);
  for (int row = 3; row <= 10; ++row) {
    const std::string middle = io.t().row_text(row);
    ASSERT_EQ(middle.size(), 80U) << row;
    EXPECT_EQ(middle.front(), '\xb3');
    EXPECT_EQ(middle.back(), '\xb3');
    // The inner part starts at column 2, so the text written at column 5 is found at index 3 of
    // row 4; the other rows stay blank.
    EXPECT_EQ(middle.substr(1, 78).find_first_not_of(' '), row == 4 ? 3U : std::string::npos);
  }
  EXPECT_EQ(io.t().attr_at(40, 2), 0x01);
  // The horizontal runs reach an AVATAR caller as repeat codes.
  ASSERT_GE(io.driver.sends.size(), 3U);
  // The calls in order: go to row 2, column 1; the attribute together with the corner; then the
  // top edge as one repeat of 4Eh, or 78, characters.
  EXPECT_EQ(io.driver.sends[0], "\x16\x08\x02\x01");
  EXPECT_EQ(io.driver.sends[1], "\x16\x01\x01\xd5");
  EXPECT_EQ(io.driver.sends[2], "\x19\xcd\x4e");
}

TEST(DoorOutput, DrawBoxFrameSetsAndFill) {
  struct Case {
    uint8_t set;
    std::string top, middle, bottom;
  };
  const std::vector<Case> cases{
      {1, "\xda\xc4\xc4\xbf", "\xb3  \xb3", "\xc0\xc4\xc4\xd9"},
      {2, "\xc9\xcd\xcd\xbb", "\xba  \xba", "\xc8\xcd\xcd\xbc"},
      {3, "\xd6\xc4\xc4\xb7", "\xba  \xba", "\xd3\xc4\xc4\xbd"},
      {4, "\xd5\xcd\xcd\xb8", "\xb3  \xb3", "\xd4\xcd\xcd\xbe"},
  };
  for (const Case& c : cases) {
    DoorIo io;
    io.Run(caller::EmulationKind::Ansi, [&] {
      io.crt.GotoXY(31, 5);
      // Covers columns 31 to 34, while the box spans 30 to 33. The fill must blank 31 and 32, and
      // the border takes 33.
      io.crt.Write("####");
      io.out.DrawBox(30, 4, 4, 3, c.set, 0x1F, true);
    });
    EXPECT_EQ(io.t().row_text(4).substr(29), c.top) << int{c.set};
    // Cut to four columns because the last # stands in column 34, outside the box, and is still
    // there.
    EXPECT_EQ(io.t().row_text(5).substr(29, 4), c.middle) << int{c.set};
    EXPECT_EQ(io.t().row_text(6).substr(29), c.bottom) << int{c.set};
    EXPECT_EQ(io.t().attr_at(31, 5), 0x1F);
  }
}

}  // namespace
}  // namespace term
