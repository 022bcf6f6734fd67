// Screen dumps: the stream a rectangle becomes, and a dump replayed through PutChar.

#include "term/screen_dump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door_io_fixture.h"

namespace term {
namespace {

using rig::DoorIo;
using Bytes = std::vector<uint8_t>;

TEST(ScreenDump, PlainRectangleHoldsOnlyCharactersAfterEachGoTo) {
  DoorIo io;
  Bytes stream;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.crt.GotoXY(10, 10);
    io.crt.Write("abcd");
    io.crt.GotoXY(10, 11);
    io.crt.Write("efgh");
    io.crt.GotoXY(3, 4);
    io.crt.SetTextAttr(0x9E);
    stream = ScreenDumpStream(io.t().m().mem(), io.screen.VideoMemory(), 80, {10, 10, 13, 11},
                              {io.crt.WhereX(), io.crt.WhereY(), io.crt.TextAttr()});
  });
  // 0x16 0x08 takes the row before the column: the cursor at column 3, row 4 comes back as 4, 3.
  // The 0x07 code is not repeated for the second row, as the attribute has not changed since the
  // first.
  const Bytes expected{0x16, 0x01, 0x00, 0x16, 0x08, 10,   10,   0x16, 0x01, 0x07,
                       'a',  'b',  'c',  'd',  0x16, 0x08, 11,   10,   'e',  'f',
                       'g',  'h',  0x16, 0x08, 4,    3,    0x16, 0x01, 0x9E};
  EXPECT_EQ(stream, expected);
}

TEST(ScreenDump, AttributeCodesWhereTheAttributeChanges) {
  DoorIo io;
  Bytes stream;
  io.Run(caller::EmulationKind::Ansi, [&] {
    io.crt.GotoXY(1, 1);
    for (const int attr : {0x00, 0x00, 0x8C, 0x8C, 0x0C}) {
      io.crt.SetTextAttr(static_cast<uint8_t>(attr));
      io.crt.Write("x");
    }
    stream =
        ScreenDumpStream(io.t().m().mem(), io.screen.VideoMemory(), 80, {1, 1, 5, 1}, {1, 2, 0x07});
  });
  // The first two cells need no colour code, since the stream has already set attribute 0. 0x8C
  // goes out in two parts, 0x16 0x01 0x0C and then 0x16 0x02 for the high bit. The step down to
  // 0x0C needs the colour code again, to drop that bit.
  const Bytes expected{0x16, 0x01, 0x00, 0x16, 0x08, 1,   1,    'x',  'x',
                       0x16, 0x01, 0x0C, 0x16, 0x02, 'x', 'x',  0x16, 0x01,
                       0x0C, 'x',  0x16, 0x08, 2,    1,   0x16, 0x01, 0x07};
  EXPECT_EQ(stream, expected);
}

// Rows 1-24 of a busy screen need far more than 8000 bytes; the dump holds all of them and
// puts the screen, the cursor and the attribute back when replayed.
TEST(ScreenDump, LargeRectangleReplaysToTheSameScreen) {
  DoorIo io;
  const std::string file = "C:\\tmp\\TD" + std::to_string(getpid() % 100000) + ".TMP";
  std::string before;
  std::vector<uint8_t> attrs_before;
  std::size_t size = 0;
  io.Run(caller::EmulationKind::Ansi, [&] {
    for (int row = 1; row <= 24; ++row) {
      io.crt.GotoXY(1, row);
      for (int col = 1; col <= 80; ++col) {
        // Neighbouring cells differ in attribute, so each of the 1920 cells costs at least a
        // three-byte colour code and its character, 7680 bytes. The high bit, set throughout rows
        // 19 to 24, adds the codes that carry the size past 8000. Characters run from '!' to 'z',
        // so none is a control code.
        io.crt.SetTextAttr(static_cast<uint8_t>((row * 7 + col) % 256));
        io.crt.WriteChar(static_cast<uint8_t>('!' + (row + col) % 90));
      }
    }
    io.crt.GotoXY(17, 9);
    io.crt.SetTextAttr(0xCB);
    before = io.t().screen_text();
    for (int row = 1; row <= 24; ++row) {
      for (int col = 1; col <= 80; ++col) attrs_before.push_back(io.t().attr_at(col, row));
    }
    io.out.ScreenDump(file, 1, 1, 80, 24);

    // Wipes picture and attribute first, so that the checks below depend on what the replay puts
    // back.
    io.crt.SetTextAttr(0x07);
    io.crt.ClearWindow();
    const runtime::DosResult h = io.dos.Open(file, 0);
    ASSERT_TRUE(h.ok());
    // Much larger than the dump, so that one read can take it whole; got.value then bounds the
    // bytes replayed.
    std::vector<uint8_t> content(40000);
    const runtime::DosResult got = io.dos.Read(h.value, content);
    io.dos.Close(h.value);
    io.dos.Delete(file);
    size = got.value;
    io.run.terminal.LocalMode = true;
    io.out.WriteText(std::string(content.begin(), content.begin() + got.value));
    EXPECT_EQ(io.crt.WhereX(), 17);
    EXPECT_EQ(io.crt.WhereY(), 9);
    EXPECT_EQ(io.crt.TextAttr(), 0xCB);
  });
  EXPECT_GT(size, 8000U);
  EXPECT_EQ(io.t().screen_text(), before);
  std::vector<uint8_t> attrs_after;
  for (int row = 1; row <= 24; ++row) {
    for (int col = 1; col <= 80; ++col) attrs_after.push_back(io.t().attr_at(col, row));
  }
  EXPECT_EQ(attrs_after, attrs_before);
}

}  // namespace
}  // namespace term
