// The colour sequences that bring the caller's terminal from one attribute to another.

#include "term/attr_sequence.h"

#include <gtest/gtest.h>

#include <vector>

#include "caller/terminal_settings.h"

namespace term {
namespace {

// Checks, pair by pair, the shortest-change sequences between two PC attributes for each
// emulation. ANSI sends only what differs, but has to reset with 0 when bright or blink goes off
// or the old attribute is unknown, and then builds up again from 07h. Avatar sends the attribute
// itself, with blink as a separate code, and ASCII gets nothing.
struct Case {
  EmulationKind emulation;
  uint8_t from;
  uint8_t to;
  std::string expected;
};

// From 07h to 1Bh: bright is new (1), PC colour 3 is ANSI 36 and background 1 is 44, hence
// 1;36;44.
TEST(AttrSequence, Table) {
  const std::vector<Case> cases{
      {EmulationKind::EmuAnsi, 0x07, 0x0E, "\x1b[1;33m"},
      {EmulationKind::EmuAnsi, 0x0E, 0x03, "\x1b[0;36m"},
      {EmulationKind::EmuAnsi, 0x1F, 0x07, "\x1b[0m"},
      {EmulationKind::EmuAnsi, 0xCE, 0x07, "\x1b[0m"},
      {EmulationKind::EmuAnsi, AttrUnknown, 0x1F, "\x1b[0;1;44m"},
      {EmulationKind::EmuAnsi, 0x07, 0x1B, "\x1b[1;36;44m"},
      {EmulationKind::EmuAnsi, 0x1F, 0x1B, "\x1b[36m"},
      {EmulationKind::EmuAnsi, 0x03, 0x0B, "\x1b[1m"},
      {EmulationKind::EmuAnsi, 0x07, 0x87, "\x1b[5;40m"},
      {EmulationKind::EmuAnsi, 0x07, 0x70, "\x1b[30;47m"},
      // Blink off with bright kept: reset, then bright again and what differs from 0x07.
      {EmulationKind::EmuAnsi, 0x8E, 0x0E, "\x1b[0;1;33m"},
      {EmulationKind::EmuAnsiR, 0x07, 0x0E, "\x1b[1;33m"},
      {EmulationKind::EmuAnsi, 0x0E, 0x0E, ""},
      {EmulationKind::EmuAvatar, 0x07, 0x0E, "\x16\x01\x0e"},
      {EmulationKind::EmuAvatar, 0x07, 0x9E, "\x16\x01\x1e\x16\x02"},
      {EmulationKind::EmuAvatar, 0x9E, 0x9E, ""},
      {EmulationKind::EmuAscii, 0x07, 0x1F, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttrSequenceFor(c.emulation, c.from, c.to), c.expected)
        << "emulation " << static_cast<int>(c.emulation) << " from " << std::hex << int{c.from}
        << " to " << int{c.to};
  }
}

}  // namespace
}  // namespace term
