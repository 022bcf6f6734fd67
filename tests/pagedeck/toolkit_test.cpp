// The window toolkit on the test machine: frames, titles, the window stack, shadows, the glint
// and the cursor shape.

#include "pagedeck/toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "runtime/console_facility.h"
#include "testing/test_machine.h"

namespace pagedeck {
namespace {

using machine::rig::TestMachine;

// Each test runs a body on the simulated machine through Run and then checks the screen that is
// left, because the cells stay readable after the run has ended. What is only true during the run,
// such as the current window, has to be copied out inside the body.
class ToolkitTest : public ::testing::Test {
 protected:
  // Runs body on a started console facility, with the whole screen in 7 on 0 blanks.
  void Run(const std::function<void()>& body) {
    // The result of run is the program's exit code, so a body that ends in a run-time error shows
    // up as a value other than 0. ASSERT_EQ returns from Run only: the calling test still goes on
    // to its own checks.
    ASSERT_EQ(t.run([&] {
      crt.Start();
      // The attribute goes first because ClearWindow blanks with the current one; the shadow and
      // glint tests rely on 0x07 as their background.
      crt.SetTextAttr(0x07);
      crt.ClearWindow();
      body();
    }),
              0);
  }
  // The attribute of every cell, row by row.
  std::vector<uint8_t> Attrs() const {
    // Row by row means that column c of row r lies at (r - 1) * 80 + c - 1, the index the glint
    // test computes for itself.
    std::vector<uint8_t> all;
    for (int r = 1; r <= 25; ++r) {
      for (int c = 1; c <= 80; ++c) all.push_back(t.attr_at(c, r));
    }
    return all;
  }

  // The order of these three members matters: crt is built on t's machine and tk on crt, and
  // members are initialised in the order they are declared.
  TestMachine t;
  runtime::ConsoleFacility crt{t.m()};
  Toolkit tk{crt};
};

TEST_F(ToolkitTest, AboutWindowFrameTitleInteriorAndShadow) {
  runtime::ConsoleWindow interior;
  Run([&] {
    // The box has its corners at 22,5 and 56,14. Title colours 14 on 1 make attribute 0x1E, and
    // border colours 11 on 0 make 0x0B.
    tk.OpenTitledWindow(22, 5, 56, 14, 14, 1, 11, 0, " About ");
    interior = crt.Window();
  });
  EXPECT_EQ(t.char_at(22, 5), 0xD5);
  EXPECT_EQ(t.char_at(56, 5), 0xB8);
  // The title has 7 characters and starts in column 48, so the double line is unbroken only up to
  // column 47.
  for (int c = 23; c <= 47; ++c) EXPECT_EQ(t.char_at(c, 5), 0xCD) << c;
  EXPECT_EQ(t.row_text(5).substr(47, 7), " About ");
  for (int c = 48; c <= 54; ++c) EXPECT_EQ(t.attr_at(c, 5), 0x1E) << c;
  EXPECT_EQ(t.char_at(55, 5), 0xCD);  // odd length: one border cell before the corner
  EXPECT_EQ(t.attr_at(55, 5), 0x0B);
  EXPECT_EQ(t.attr_at(22, 5), 0x0B);
  for (int r = 6; r <= 13; ++r) {
    EXPECT_EQ(t.char_at(22, r), 0xB3);
    EXPECT_EQ(t.char_at(56, r), 0xB3);
  }
  EXPECT_EQ(t.char_at(22, 14), 0xD4);
  EXPECT_EQ(t.char_at(56, 14), 0xBE);
  EXPECT_EQ(t.char_at(40, 14), 0xCD);
  // The window is the box less one cell on each side: columns 22 to 56 leave 23 to 55, and rows 5
  // to 14 leave 6 to 13.
  EXPECT_EQ(interior.left, 23);
  EXPECT_EQ(interior.top, 6);
  EXPECT_EQ(interior.right, 55);
  EXPECT_EQ(interior.bottom, 13);
  EXPECT_EQ(tk.Depth(), 1);
  // The shadow: two columns right of the box from the second row, one row below it from the
  // third column; characters stay.
  for (int r = 1; r <= 25; ++r) {
    // The whole screen is scanned, so that a shadow cell too many fails as surely as one too few.
    // Cells of the box itself match neither branch and are passed over.
    for (int c = 1; c <= 80; ++c) {
      const bool right = (c == 57 || c == 58) && r >= 6 && r <= 15;
      const bool below = r == 15 && c >= 24 && c <= 58;
      if (right || below) {
        EXPECT_EQ(t.attr_at(c, r), 0x08) << c << "," << r;
        EXPECT_EQ(t.char_at(c, r), ' ');
      } else if (c < 22 || c > 56 || r < 5 || r > 14) {
        EXPECT_EQ(t.attr_at(c, r), 0x07) << c << "," << r;
      }
    }
  }
}

struct TitleCase {
  const char* title;
  uint8_t column;
};

TEST_F(ToolkitTest, TitlesStandRightAlignedWithOddLengthsOneCellShort) {
  // An even length ends right before the corner: 56 - 6 = 50 for " Play ". An odd one goes one
  // further left: 56 - 7 - 1 = 48 for " About ", 56 - 3 - 1 = 52 for "abc". The empty title gives
  // the corner column itself.
  const TitleCase cases[] = {{" About ", 48}, {" Play ", 50}, {"ab", 54}, {"abc", 52}, {"", 56}};
  for (const auto& c : cases) EXPECT_EQ(TitleColumn(22, 56, c.title), c.column) << c.title;
  Run([&] { tk.OpenTitledWindow(10, 3, 30, 8, 14, 1, 11, 0, " Even "); });
  EXPECT_EQ(t.row_text(3).substr(23, 6), " Even ");  // columns 24-29
  EXPECT_EQ(t.char_at(30, 3), 0xB8);
}

TEST_F(ToolkitTest, TitleLongerThanTheBoxFollowsTheTopBorder) {
  const std::string title(50, 'T');
  // 40 - 50 is -10, which is 246 as an unsigned byte.
  EXPECT_EQ(TitleColumn(1, 40, title), 246);  // off the screen in 8-bit arithmetic
  Run([&] { tk.OpenTitledWindow(1, 1, 40, 5, 14, 1, 11, 0, title); });
  EXPECT_EQ(t.char_at(40, 1), 0xB8);
  // The 50 letters begin right after the corner: 40 of them fill columns 41 to 80 and 10 go on to
  // row 2. The left border is drawn later and replaces the first of those, which leaves 9.
  EXPECT_EQ(t.row_text(1).substr(40), std::string(40, 'T'));
  // Wrapped onto the next row, where the left border then takes the first cell.
  EXPECT_EQ(t.row_text(2).substr(0, 10), "\xb3" + std::string(9, 'T'));
  EXPECT_EQ(t.attr_at(41, 1), 0x1E);
}

TEST_F(ToolkitTest, CloseWindowLeavesTheFrameWithoutItsShadow) {
  runtime::ConsoleWindow after;
  Run([&] {
    // The word stands where the interior will be, so the window covers it and closing has to bring
    // it back.
    crt.GotoXY(30, 8);
    crt.Write("under");
    tk.OpenTitledWindow(22, 5, 56, 14, 14, 1, 11, 0, " About ");
    // Overwriting the interior makes the restore visible: without it, "inside" would still be on
    // row 6.
    crt.SetTextAttr(0x07);
    crt.ClearWindow();
    crt.Write("inside");
    tk.CloseWindow();
    after = crt.Window();
  });
  EXPECT_EQ(tk.Depth(), 0);
  EXPECT_EQ(after.left, 1);
  EXPECT_EQ(after.top, 1);
  EXPECT_EQ(after.right, 80);
  EXPECT_EQ(after.bottom, 25);
  // Closing puts back the interior and the shadow's cells but not the border, so the corners are
  // still there.
  EXPECT_EQ(t.char_at(22, 5), 0xD5);
  EXPECT_EQ(t.char_at(56, 14), 0xBE);
  EXPECT_EQ(t.row_text(8).substr(29, 5), "under");  // the interior as before the window
  EXPECT_EQ(t.row_text(6).find("inside"), std::string::npos);
  EXPECT_EQ(t.attr_at(57, 6), 0x07);
  EXPECT_EQ(t.attr_at(40, 15), 0x07);
}

TEST_F(ToolkitTest, FramedBoxShadowIsSkippedOnAMonochromeEquipmentWord) {
  std::vector<uint8_t> before;
  Run([&] {
    // Bits 4 and 5 of the BIOS equipment word both set mean a monochrome display. The word is
    // changed after the console has started.
    machine::Memory& mem = t.m().mem();
    const auto equipment = mem.read16(machine::bda::at(machine::bda::kEquipment));
    mem.write16(machine::bda::at(machine::bda::kEquipment),
                static_cast<uint16_t>(equipment | 0x30));
    // The plain frame is drawn first to give the attributes to compare with. FramedBox then draws
    // over the same cells, so any difference would be its shadow.
    tk.DrawFrame(5, 2, 17, 6, 11, 0);
    before = Attrs();
    tk.FramedBox(5, 2, 17, 6, 11, 0);
  });
  EXPECT_EQ(Attrs(), before);
  EXPECT_EQ(t.char_at(5, 2), 0xD5);
  EXPECT_EQ(t.char_at(17, 6), 0xBE);
}

TEST_F(ToolkitTest, GlintSweepLightsOneDiagonalPerFrameAndPutsEveryAttributeBack) {
  std::vector<uint8_t> before;
  std::vector<std::vector<std::pair<int, int>>> steps;  // lit cells per step
  bool lit_colours_right = true;
  Run([&] {
    tk.OpenTitledWindow(22, 5, 56, 14, 14, 1, 11, 0, " About ");
    before = Attrs();
    // The frame wait is called while a diagonal is lit, which makes it the place to look at each
    // step. Comparing with the attributes from before the sweep finds the lit cells.
    tk.SetGlintFrameWait([&] {
      std::vector<std::pair<int, int>> lit;
      const auto now = Attrs();
      for (int r = 1; r <= 25; ++r) {
        for (int c = 1; c <= 80; ++c) {
          const auto i = static_cast<std::size_t>((r - 1) * 80 + c - 1);
          if (now[i] == before[i]) continue;
          lit.emplace_back(c, r);
          // The background is kept and 0x1E added to it: 0x0B becomes 0x1E, and 0x1E becomes 0x2E.
          // The high digit changes every time, so a lit cell can't be mistaken for an unlit one.
          const uint8_t want = static_cast<uint8_t>((before[i] & 0xF0) + 0x1E);
          if (now[i] != want) lit_colours_right = false;
        }
      }
      steps.push_back(lit);
    });
    tk.GlintSweep(22, 5, 56, 14, 0x1E);
  });
  ASSERT_EQ(steps.size(), 44U);  // 35 columns plus 9 rows of slant
  EXPECT_TRUE(lit_colours_right);
  EXPECT_EQ(steps[0], (std::vector<std::pair<int, int>>{{22, 5}}));
  for (std::size_t s = 0; s < steps.size(); ++s) {
    for (const auto& [c, r] : steps[s]) {
      // Each row down lags one column behind: step 10 lights column 32 in row 5 and column 23 in
      // row 14. The last step, 43, reaches 22 + 43 - 9 = 56 in the bottom row.
      EXPECT_EQ(c, 22 + static_cast<int>(s) - (r - 5)) << "step " << s;
    }
  }
  EXPECT_EQ(steps[43], (std::vector<std::pair<int, int>>{{56, 14}}));
  EXPECT_EQ(Attrs(), before);
}

TEST_F(ToolkitTest, GlintLitAttributesKeepTheBackgroundAndAddToIt) {
  std::vector<uint8_t> seen;
  Run([&] {
    crt.SetTextAttr(0x0B);
    crt.GotoXY(10, 3);
    crt.Write("a");
    crt.SetTextAttr(0x1E);
    crt.Write("b");
    tk.SetGlintFrameWait([&] {
      seen.push_back(t.attr_at(10, 3));
      seen.push_back(t.attr_at(11, 3));
    });
    tk.GlintSweep(10, 3, 11, 3, 0x1E);
  });
  // Two columns and one row take two frames, with two readings each. First "a" is lit (0x00 +
  // 0x1E) while "b" still has its own 0x1E; then "a" is back at 0x0B and "b" is lit as 0x10 + 0x1E
  // = 0x2E.
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x1E, 0x1E, 0x0B, 0x2E}));
  EXPECT_EQ(t.attr_at(10, 3), 0x0B);
  EXPECT_EQ(t.attr_at(11, 3), 0x1E);
}

TEST_F(ToolkitTest, GlintPacesItselfByTheRetrace) {
  machine::Micros took{0};
  Run([&] {
    // No frame wait is set here, so the sweep uses its own. The time is the simulated machine's,
    // not the host's.
    const machine::Micros start = t.m().now();
    tk.GlintSweep(22, 5, 56, 14, 0x1E);
    took = t.m().now() - start;
  });
  // 44 frames at 70 a second, give or take the frame the sweep starts in.
  EXPECT_GT(took.count(), 43 * 1'000'000 / 70);
  EXPECT_LT(took.count(), 45 * 1'000'000 / 70 + 2000);
}

TEST_F(ToolkitTest, HideCursorAndRestoreCursorGiveBackTheShape) {
  uint16_t hidden = 0;
  uint16_t restored = 0;
  uint16_t original = 0;
  Run([&] {
    // BIOS video function 03h returns the cursor's start and end lines in CX, so the test sees the
    // shape the machine holds and not what the toolkit remembers.
    const auto shape = [&] {
      machine::Regs r;
      r.ax.set_h(0x03);
      t.m().intr(0x10, r);
      return static_cast<uint16_t>(r.cx);
    };
    original = shape();
    tk.HideCursor();
    hidden = shape();
    tk.RestoreCursor();
    restored = shape();
  });
  EXPECT_EQ(hidden, 0xFFFF);
  EXPECT_EQ(restored, original);
  // A count of zero gives an empty string.
  EXPECT_EQ(RepeatChar(0, 'x'), "");
}

}  // namespace
}  // namespace pagedeck
