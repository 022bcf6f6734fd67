// The door's own code page table for UTF-8 callers agrees with the glyphs the sysop's screen
// shows, and what a UTF-8 terminal sends back for a character is read as that same byte.

#include "term/caller_charset.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "caller/terminal_settings.h"
#include "machine/host/cp437.h"
#include "machine/host/utf8_line.h"

namespace term {
namespace {

TEST(CallerCharset, EveryHighByteAsTheLocalScreenShowsItAndBack) {
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string sent;
    AppendCallerChar(sent, static_cast<uint8_t>(b), caller::CharsetKind::Utf8);
    std::string glyph;
    machine::host::cp437::append_utf8(glyph,
                                      machine::host::cp437::to_unicode(static_cast<uint8_t>(b)));
    EXPECT_EQ(sent, glyph) << std::hex << b;

    machine::host::Utf8Reader reader;
    std::deque<uint8_t> typed;
    for (const char c : sent) reader.take(static_cast<uint8_t>(c), typed);
    ASSERT_EQ(typed.size(), 1U) << std::hex << b;
    EXPECT_EQ(typed.front(), b);
  }
}

// A repeated pattern may end inside one of its codes: what the code has goes as it is, and its
// character, when it has one, in UTF-8.
TEST(CallerCharset, APatternCutInsideACodeKeepsWhatItHas) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string sent;
  };
  const std::vector<Case> cases{
      {"repeat lead last", "a\x19", "a\x19"},
      {"repeat without its count", "a\x19\x82", "a\x19\xC3\xA9"},
      {"go-to without its column", "\x82\x16\x08\x05", "\xC3\xA9\x16\x08\x05"},
      {"nested pattern cut", "\x16\x19\x05\x82", "\x16\x19\x05\xC3\xA9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CallerPattern(c.pattern, caller::CharsetKind::Utf8), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace term
