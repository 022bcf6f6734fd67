// The video BIOS: start-up state in the BIOS data area, int 10h services and the teletype.

#include "machine/bios/video.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/bios_data_area.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using rig::TestMachine;

Regs int10(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  m.intr(0x10, r);
  return r;
}

MachineConfig config_with(VideoAdapter adapter, int rows) {
  MachineConfig c = rig::default_test_config();
  c.adapter = adapter;
  c.rows = rows;
  return c;
}

// Fills the screen with a pattern: the character of cell (row, column) is 'A' + row, its
// attribute is column.
void fill_pattern(TestMachine& t) {
  Machine& m = t.m();
  const FarPtr base = m.video().video_memory();
  for (int r = 0; r < m.video().rows(); ++r) {
    for (int c = 0; c < 80; ++c) {
      m.mem().write16(base.plus(static_cast<uint16_t>((r * 80 + c) * 2)),
                      static_cast<uint16_t>((c << 8) | ('A' + r)));
    }
  }
}

TEST(VideoStartUp, BiosDataAreaAndTextMemoryFollowTheAdapter) {
  struct Case {
    VideoAdapter adapter;
    int rows;
    uint8_t mode;
    uint16_t segment;
    uint16_t page_size;
    uint16_t equipment_video_bits;
    uint16_t font_height;
    uint8_t display_code;
  };
  const std::vector<Case> cases{
      {VideoAdapter::Colour, 25, 3, 0xB800, 4096, 0x20, 16, 0x08},
      {VideoAdapter::Colour, 43, 3, 0xB800, 8192, 0x20, 8, 0x08},
      {VideoAdapter::Colour, 50, 3, 0xB800, 8192, 0x20, 8, 0x08},
      {VideoAdapter::Monochrome, 25, 7, 0xB000, 4096, 0x30, 16, 0x07},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    TestMachine t(config_with(c.adapter, c.rows));
    Machine& m = t.m();
    const Memory& mem = m.mem();
    EXPECT_EQ(mem.read8(bda::at(bda::kVideoMode)), c.mode);
    EXPECT_EQ(mem.read16(bda::at(bda::kVideoColumns)), 80);
    EXPECT_EQ(mem.read8(bda::at(bda::kVideoRows)), c.rows - 1);
    EXPECT_EQ(mem.read16(bda::at(bda::kVideoPageSize)), c.page_size);
    EXPECT_EQ(mem.read16(bda::at(bda::kEquipment)) & 0x30, c.equipment_video_bits);
    EXPECT_EQ(m.video().video_memory().seg, c.segment);
    // Every cell of the screen is a blank in light grey on black.
    for (int i = 0; i < 80 * c.rows; ++i) {
      ASSERT_EQ(mem.read16(FarPtr{c.segment, static_cast<uint16_t>(i * 2)}), 0x0720) << i;
    }
    const auto view = m.video_view();
    EXPECT_EQ(view.rows, c.rows);
    EXPECT_EQ(view.monochrome, c.mode == 7);
    EXPECT_EQ(view.cells.data(), &mem.span(FarPtr{c.segment, 0}, 1)[0]);

    t.run([&] {
      const Regs mode = int10(m, 0x0F00);
      EXPECT_EQ(mode.ax.l(), c.mode);
      EXPECT_EQ(mode.ax.h(), 80);
      EXPECT_EQ(mode.bx.h(), 0);
      const Regs font = int10(m, 0x1130, 0x0000);
      EXPECT_EQ(font.dx.l(), c.rows - 1);
      EXPECT_EQ(font.cx, c.font_height);
      const Regs dcc = int10(m, 0x1A00);
      EXPECT_EQ(dcc.ax.l(), 0x1A);
      EXPECT_EQ(dcc.bx.l(), c.display_code);
    });
  }
}

TEST(VideoCursor, ShapeAndPositionReadBack) {
  TestMachine t;
  Machine& m = t.m();
  t.run([&] {
    EXPECT_EQ(int10(m, 0x0300).cx, 0x0607);  // the colour adapter's underline
    for (const int shape : {0x2000, 0x0007, 0x0E0F, 0xFFFF}) {
      int10(m, 0x0100, 0, static_cast<uint16_t>(shape));
      EXPECT_EQ(int10(m, 0x0300).cx, shape);
      EXPECT_EQ(m.video_view().cursor_shape, shape);
    }
    int10(m, 0x0200, 0x0000, 0, 0x1805);  // row 24, column 5
    const Regs pos = int10(m, 0x0300);
    EXPECT_EQ(pos.dx, 0x1805);
    EXPECT_EQ(m.mem().read16(bda::at(bda::kCursorPos)), 0x1805);
    EXPECT_EQ(m.video_view().cursor_row, 24);
    EXPECT_EQ(m.video_view().cursor_column, 5);
    // Another page keeps its own cursor; the shown one stays.
    int10(m, 0x0200, 0x0100, 0, 0x0102);
    EXPECT_EQ(int10(m, 0x0300, 0x0100).dx, 0x0102);
    EXPECT_EQ(int10(m, 0x0300, 0x0000).dx, 0x1805);
  });
}

TEST(VideoScroll, InsideARectangleWithTheFillAttribute) {
  struct Case {
    const char* name;
    uint16_t ax;  // function and lines
    // Expected character of a cell inside the rectangle (rows 2-5, columns 10-20), by row.
    std::vector<char> rows_2_to_5;
  };
  const std::vector<Case> cases{
      {"up 1", 0x0601, {'D', 'E', 'F', ' '}},
      {"up 3", 0x0603, {'F', ' ', ' ', ' '}},
      {"down 1", 0x0701, {' ', 'C', 'D', 'E'}},
      {"down 2", 0x0702, {' ', ' ', 'C', 'D'}},
      {"clear (0 lines)", 0x0600, {' ', ' ', ' ', ' '}},
      {"more lines than rows", 0x0709, {' ', ' ', ' ', ' '}},
  };
  // Columns 10-20, and whole rows, whose cells lie in one block of memory.
  for (const auto& columns : {std::pair{10, 20}, std::pair{0, 79}}) {
    const int left = columns.first;
    const int right = columns.second;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (left == 0 ? ", whole rows" : ""));
      TestMachine t;
      fill_pattern(t);
      t.run([&] {
        int10(t.m(), c.ax, 0x1F00, static_cast<uint16_t>(0x0200 | left),
              static_cast<uint16_t>(0x0500 | right));
      });
      for (int r = 2; r <= 5; ++r) {
        const char want = c.rows_2_to_5.at(static_cast<std::size_t>(r - 2));
        for (int col = left; col <= right; ++col) {
          ASSERT_EQ(t.char_at(col + 1, r + 1), want) << "row " << r << " column " << col;
          ASSERT_EQ(t.attr_at(col + 1, r + 1), want == ' ' ? 0x1F : col);
        }
        // Beside the rectangle nothing moves.
        if (left > 0) {
          EXPECT_EQ(t.char_at(left, r + 1), 'A' + r);
        }
        if (right < 79) {
          EXPECT_EQ(t.char_at(right + 2, r + 1), 'A' + r);
        }
      }
      EXPECT_EQ(t.char_at(11, 2), 'B');
      EXPECT_EQ(t.char_at(11, 7), 'G');
    }
  }
}

TEST(VideoScroll, CornersPastTheScreenAreClampedAndInvertedOnesIgnored) {
  TestMachine t(config_with(VideoAdapter::Colour, 50));
  fill_pattern(t);
  t.run([&] {
    int10(t.m(), 0x0601, 0x4E00, 0x3100, 0xFFFF);  // from row 49 to "row 255, column 255"
    int10(t.m(), 0x0601, 0x4E00, 0x0510, 0x0405);  // bottom above top: nothing
  });
  EXPECT_EQ(t.row_text(50), "");
  EXPECT_EQ(t.attr_at(80, 50), 0x4E);
  EXPECT_EQ(t.char_at(1, 49), 'A' + 48);
  EXPECT_EQ(t.char_at(1, 5), 'E');
}

TEST(VideoWrite, RepeatedCharacterAndAttributeLeaveTheCursor) {
  TestMachine t;
  Machine& m = t.m();
  t.run([&] {
    int10(m, 0x0200, 0, 0, 0x024E);          // row 2, column 78
    int10(m, 0x09C4, 0x0017, 5);             // 5 x C4h in white on blue
    EXPECT_EQ(int10(m, 0x0300).dx, 0x024E);  // the cursor stayed
    EXPECT_EQ(int10(m, 0x0800).ax, 0x17C4);  // character and attribute at the cursor
    int10(m, 0x0200, 0, 0, 0x0300);
    int10(m, 0x0A41, 0x0070, 2);  // character only: the attribute stays
  });
  EXPECT_EQ(t.char_at(79, 3), 0xC4);
  EXPECT_EQ(t.char_at(80, 3), 0xC4);
  EXPECT_EQ(t.char_at(3, 4), 0xC4);  // the run goes on into the next row
  EXPECT_EQ(t.attr_at(3, 4), 0x17);
  EXPECT_EQ(t.char_at(4, 4), ' ');
  EXPECT_EQ(t.char_at(1, 4), 'A');  // overwritten, character only
  EXPECT_EQ(t.char_at(2, 4), 'A');
  EXPECT_EQ(t.attr_at(2, 4), 0x17);
}

TEST(VideoTeletype, WrapsScrollsAndActsOnControlBytes) {
  TestMachine t;
  Machine& m = t.m();
  fill_pattern(t);
  t.run([&] {
    // A line feed on the bottom row scrolls; the new row is blank in the attribute of the
    // cell under the cursor (column 5: attribute 05h in the pattern).
    int10(m, 0x0200, 0, 0, 0x1805);
    int10(m, 0x0E0A);
    EXPECT_EQ(int10(m, 0x0300).dx, 0x1805);
    // The last column of the bottom row: the character goes there, then the screen scrolls.
    int10(m, 0x0200, 0, 0, 0x184F);
    int10(m, 0x0E21);
    EXPECT_EQ(int10(m, 0x0300).dx, 0x1800);
    m.video().write_tty('x');
    m.video().write_tty(0x08);
    m.video().write_tty(0x08);  // not past column 0
    m.video().write_tty('y');
    m.video().write_tty(0x07);
    m.video().write_tty('\r');
  });
  EXPECT_EQ(t.char_at(1, 1), 'C');
  EXPECT_EQ(t.char_at(1, 23), 'A' + 24);
  EXPECT_EQ(t.row_text(24), std::string(79, ' ') + "!");
  EXPECT_EQ(t.attr_at(80, 24), 0x05);
  EXPECT_EQ(t.row_text(25), "y");
  EXPECT_EQ(t.attr_at(2, 25), 0x05);
  EXPECT_EQ(t.attr_at(80, 25), 0x05);
  EXPECT_EQ(t.console().bells(), 1);
  EXPECT_EQ(m.video().cursor_row(), 24);
  EXPECT_EQ(m.video().cursor_column(), 0);
}

TEST(VideoTeletype, WritesWithTheAttributeAlreadyThere) {
  TestMachine t;
  Machine& m = t.m();
  t.run([&] {
    int10(m, 0x0920, 0x001E, 80);
    for (const char c : std::string("hello")) int10(m, static_cast<uint16_t>(0x0E00 | c));
  });
  EXPECT_EQ(t.row_text(1), "hello");
  EXPECT_EQ(t.attr_at(1, 1), 0x1E);
  EXPECT_EQ(m.video().cursor_column(), 5);
}

TEST(VideoMode, SetModeClearsTextModesOnlyAndMode7MovesToB000) {
  TestMachine t(config_with(VideoAdapter::Colour, 50));
  Machine& m = t.m();
  fill_pattern(t);
  t.run([&] {
    int10(m, 0x0013);  // a graphics mode: refused
    EXPECT_EQ(int10(m, 0x0F00).ax.l(), 3);
    EXPECT_EQ(t.char_at(1, 1), 'A');
    EXPECT_EQ(m.video().rows(), 50);

    int10(m, 0x0200, 0, 0, 0x0A0A);
    int10(m, 0x0083);  // mode 3, contents kept
    EXPECT_EQ(t.char_at(1, 1), 'A');
    EXPECT_EQ(m.video().rows(), 25);  // setting a mode loads the 25-row font
    EXPECT_EQ(int10(m, 0x0300).dx, 0);

    int10(m, 0x0003);
    EXPECT_EQ(t.screen_text(), std::string(24, '\n'));
    // Every page behind the screen too, to the end of the adapter's 32 KiB.
    EXPECT_EQ(m.mem().read16(FarPtr{0xB800, 0x7FFE}), 0x0720);

    int10(m, 0x0007);
    EXPECT_EQ(m.video().video_memory().seg, 0xB000);
    EXPECT_EQ(m.mem().read16(bda::at(bda::kEquipment)) & 0x30, 0x30);
    EXPECT_EQ(int10(m, 0x0300).cx, 0x0B0C);
    int10(m, 0x0E41);
    EXPECT_EQ(m.mem().read8(FarPtr{0xB000, 0}), 'A');

    int10(m, 0x0001);  // 40 columns
    EXPECT_EQ(int10(m, 0x0F00).ax.h(), 40);
    EXPECT_EQ(m.video_view().columns, 40);
  });
}

}  // namespace
}  // namespace machine
