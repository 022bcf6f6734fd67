// The colour sequences that bring the caller's terminal from one attribute to another.

#include "term/attr_sequence.h"

#include <gtest/gtest.h>

#include <vector>

#include "caller/terminal_settings.h"

namespace term {
namespace {

// Checks, row by row, the exact bytes that take a caller's terminal from one PC attribute byte to
// another under each emulation. Each row is one call of AttrSequenceFor, and no state passes
// between rows. An empty expected string means that nothing is sent, either because the attribute
// stays the same or because the emulation is plain ASCII.
struct Case {
  caller::EmulationKind emulation;
  uint8_t from;
  uint8_t to;
  std::string expected;
};

TEST(AttrSequence, Table) {
  // From 0x07 to 0x0E adds bright and turns PC colour 6 into ANSI 3, hence "1;33". From 0x1F to
  // 0x07 bright must go, so a reset does it all. Avatar's 0x9E goes as colour 0x1E followed by the
  // separate blink code.
  const std::vector<Case> cases{
      {caller::EmulationKind::Ansi, 0x07, 0x0E, "\x1b[1;33m"},
      {caller::EmulationKind::Ansi, 0x0E, 0x03, "\x1b[0;36m"},
      {caller::EmulationKind::Ansi, 0x1F, 0x07, "\x1b[0m"},
      {caller::EmulationKind::Ansi, 0xCE, 0x07, "\x1b[0m"},
      {caller::EmulationKind::Ansi, caller::AttrUnknown, 0x1F, "\x1b[0;1;44m"},
      {caller::EmulationKind::Ansi, 0x07, 0x1B, "\x1b[1;36;44m"},
      {caller::EmulationKind::Ansi, 0x1F, 0x1B, "\x1b[36m"},
      {caller::EmulationKind::Ansi, 0x03, 0x0B, "\x1b[1m"},
      {caller::EmulationKind::Ansi, 0x07, 0x87, "\x1b[5;40m"},
      {caller::EmulationKind::Ansi, 0x07, 0x70, "\x1b[30;47m"},
      // Blink off with bright kept: reset, then bright again and what differs from 0x07.
      {caller::EmulationKind::Ansi, 0x8E, 0x0E, "\x1b[0;1;33m"},
      {caller::EmulationKind::AnsiR, 0x07, 0x0E, "\x1b[1;33m"},
      {caller::EmulationKind::Ansi, 0x0E, 0x0E, ""},
      {caller::EmulationKind::Avatar, 0x07, 0x0E, "\x16\x01\x0e"},
      {caller::EmulationKind::Avatar, 0x07, 0x9E, "\x16\x01\x1e\x16\x02"},
      {caller::EmulationKind::Avatar, 0x9E, 0x9E, ""},
      {caller::EmulationKind::Ascii, 0x07, 0x1F, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttrSequenceFor(c.emulation, c.from, c.to), c.expected)
        << "emulation " << static_cast<int>(c.emulation) << " from " << std::hex << int{c.from}
        << " to " << int{c.to};
  }
}

}  // namespace
}  // namespace term
