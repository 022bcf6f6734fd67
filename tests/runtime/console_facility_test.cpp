// The console facility: window, cursor, output with wrapping and scrolling, keys, Ctrl-Break.

#include "runtime/console_facility.h"

#include <gtest/gtest.h>

#include "machine/scan_codes.h"
#include "testing/test_machine.h"

namespace runtime {
namespace {

using machine::Micros;
using machine::rig::TestMachine;
namespace key = machine::key;

TEST(ConsoleFacility, StartTakesTheAttributeUnderTheCursorWithoutBlink) {
  TestMachine t;
  // A text cell is a character byte followed by its attribute, so offset 1 is the attribute of the
  // top left cell. Start drops the blink bit, the highest one: 0x9E becomes 0x1E.
  t.m().mem().write8(machine::FarPtr{0xB800, 1}, 0x9E);
  ConsoleFacility crt(t.m());
  t.run([&] { crt.Start(); });
  EXPECT_EQ(crt.TextAttr(), 0x1E);
  EXPECT_EQ(crt.Window().right, 80);
  EXPECT_EQ(crt.Window().bottom, 25);
}

TEST(ConsoleFacility, WindowRulesAndRelativeCursor) {
  TestMachine t;
  ConsoleFacility crt(t.m());
  t.run([&] {
    crt.Start();
    // Columns 10 to 30 make 21 columns, so x = 22 is the first position outside. Rejected calls
    // leave both the cursor and the window as they were.
    crt.SetWindow(10, 5, 30, 8);
    EXPECT_EQ(crt.WhereX(), 1);
    EXPECT_EQ(crt.WhereY(), 1);
    crt.GotoXY(3, 2);
    EXPECT_EQ(crt.WhereX(), 3);
    EXPECT_EQ(crt.WhereY(), 2);
    crt.GotoXY(22, 1);  // outside the window: ignored
    EXPECT_EQ(crt.WhereX(), 3);
    crt.SetWindow(30, 5, 10, 8);  // inverted: ignored
    crt.SetWindow(1, 1, 81, 25);  // off the screen: ignored
    EXPECT_EQ(crt.Window().left, 10);
  });
}

TEST(ConsoleFacility, OutputWrapsAndScrollsInsideTheWindowOnly) {
  TestMachine t;
  ConsoleFacility crt(t.m());
  t.run([&] {
    crt.Start();
    crt.SetTextAttr(0x07);
    crt.GotoXY(1, 25);
    crt.Write("outside");
    crt.SetWindow(11, 3, 15, 4);  // five columns, two rows
    crt.SetTextAttr(0x1F);
    // The j fills the last cell and the cursor moves on at once, so the scroll happens before k is
    // written. The first five letters are lost and k starts the new row.
    crt.Write("abcdefghij");  // fills both rows, then wraps: the window scrolls
    crt.Write("k");
  });
  EXPECT_EQ(t.row_text(3).substr(10), "fghij");
  EXPECT_EQ(t.row_text(4).substr(10), "k");
  EXPECT_EQ(t.attr_at(12, 4), 0x1F);  // the new row is blank in the current attribute
  EXPECT_EQ(t.row_text(25), "outside");
  EXPECT_EQ(t.row_text(2), "");
  EXPECT_EQ(t.row_text(5), "");
}

TEST(ConsoleFacility, ControlCharacters) {
  TestMachine t;
  ConsoleFacility crt(t.m());
  t.run([&] {
    crt.Start();
    // Backspace moves without erasing, so X replaces c. The return brings Y over a, and the line
    // feed keeps the column, which puts Z in column 2 of the next row.
    crt.Write("abc\bX\rY\nZ\a");
  });
  EXPECT_EQ(t.row_text(1), "YbX");
  EXPECT_EQ(t.row_text(2), " Z");
  EXPECT_EQ(t.console().bells(), 1);
}

TEST(ConsoleFacility, ClearWindowAndToEndOfLine) {
  TestMachine t;
  ConsoleFacility crt(t.m());
  t.run([&] {
    crt.Start();
    crt.Write("0123456789\r\n0123456789");
    crt.SetWindow(3, 1, 6, 2);
    crt.SetTextAttr(0x30);
    crt.ClearWindow();
    crt.GotoXY(1, 1);
    crt.Write("ab");
    // Must stop at the window's right edge, column 6; column 7 keeps its digit and its old
    // attribute.
    crt.ClearToEol();
  });
  EXPECT_EQ(t.row_text(1), "01ab  6789");
  EXPECT_EQ(t.row_text(2), "01    6789");
  EXPECT_EQ(t.attr_at(6, 1), 0x30);
  EXPECT_EQ(t.attr_at(7, 1), 0x07);
}

TEST(ConsoleFacility, ExtendedKeysComeAsZeroThenScanCode) {
  TestMachine t;
  t.key_at(Micros{0}, key::kF1);
  t.key_at(Micros{0}, key::for_char('a'));
  ConsoleFacility crt(t.m());
  std::vector<int> keys;
  t.run([&] {
    crt.Start();
    // Two keys take three reads, since F1 delivers a zero and then 0x3B.
    for (int i = 0; i < 3; ++i) keys.push_back(crt.ReadKey());
    EXPECT_FALSE(crt.KeyPressed());
  });
  EXPECT_EQ(keys, (std::vector<int>{0, 0x3B, 'a'}));
}

TEST(ConsoleFacility, CtrlBreakEndsAtTheNextReadWith255) {
  TestMachine t;
  t.type_at(Micros{0}, "xyz");
  t.break_at(Micros{1000});
  ConsoleFacility crt(t.m());
  bool after = false;
  const int code = t.run([&] {
    crt.Start();
    crt.Write("line");
    // Three keys are already waiting when the break arrives at 1 ms, yet ReadKey must end the
    // program instead of returning x.
    t.m().delay_ms(10);  // the break arrives meanwhile
    (void)crt.ReadKey();
    after = true;
  });
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(after);
  EXPECT_EQ(t.row_text(1), "line^C");
  // The keyboard buffer was emptied.
  const auto& mem = t.m().mem();
  // These two words are the BIOS keyboard buffer's head and tail; equal values mean that it is
  // empty.
  EXPECT_EQ(mem.read16(machine::FarPtr{0x40, 0x1A}), mem.read16(machine::FarPtr{0x40, 0x1C}));
}

TEST(ConsoleFacility, SpeakerThroughTimerChannelTwo) {
  TestMachine t;
  ConsoleFacility crt(t.m());
  t.run([&] {
    crt.Start();
    crt.Sound(1000);
    t.m().delay_ms(20);
    crt.NoSound();
  });
  ASSERT_EQ(t.speaker().changes().size(), 2U);
  // The timer's whole divisor, 1193 for 1000 Hz, gives about 1000.15 Hz, hence the tolerance.
  // Silence is recorded as a change to 0.
  EXPECT_NEAR(t.speaker().changes()[0].freq_hz, 1000, 1);
  EXPECT_EQ(t.speaker().changes()[1].freq_hz, 0U);
}

}  // namespace
}  // namespace runtime
