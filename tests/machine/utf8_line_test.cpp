// A caller whose terminal speaks UTF-8: what the caller types reads back as code page 437,
// one byte a character, '?' for anything else; what the program sends passes unchanged.

#include "machine/host/utf8_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/host/scripted_line.h"

namespace machine::host {
namespace {

std::string decode(std::string_view bytes) {
  Utf8Reader reader;
  std::deque<uint8_t> out;
  for (const char c : bytes) reader.take(static_cast<uint8_t>(c), out);
  return {out.begin(), out.end()};
}

TEST(Utf8Reader, CharactersOfTheCodePageAndEverythingElse) {
  struct Case {
    const char* name;
    std::string typed;
    std::string read;
  };
  const std::vector<Case> cases{
      {"ASCII and controls", "ab\r\x1b[A\x7f", "ab\r\x1b[A\x7f"},
      {"accented letters", "\xC3\xA9\xC3\x9C", "\x82\x9A"},
      {"box and block", "\xE2\x94\x80\xE2\x96\x88", "\xC4\xDB"},
      {"no-break space", "\xC2\xA0", "\xFF"},
      {"outside the code page", "\xE2\x82\xAC|\xF0\x9F\x98\x80", "?|?"},
      // U+263A and U+2190 are glyphs of 01h and 1Bh: typed, they must not become controls.
      {"glyph of a control", "\xE2\x98\xBA\xE2\x86\x90", "??"},
      {"stray continuation, bad leads", "\x80\xC0\xFF", "???"},
      {"cut short",
       "\xE2\x94"
       "a",
       "?a"},
      // A new lead is not a continuation: the cut character is lost, the new one read whole.
      {"cut short by a new lead", "\xE2\xC3\xA9", "?\x82"},
      {"cut short by a new three-byte lead", "\xC3\xE2\x94\x80", "?\xC4"},
      // The rest may still come: nothing is read for it yet, and what came before is kept.
      {"cut short by the end of the input", "a\xE2\x94", "a"},
      {"overlong and surrogate", "\xE0\x80\x80\xED\xA0\x80", "??"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.typed), c.read) << c.name;
}

TEST(Utf8Line, ReadsUtf8SendsAsItIsAndSaysSo) {
  auto inner = std::make_unique<ScriptedLine>();
  ScriptedLine& caller = *inner;
  caller.add_bytes(Micros{0}, "\xE2\x95\x90x");
  Utf8Line line(std::move(inner));
  std::string got;
  while (auto b = line.read()) got.push_back(static_cast<char>(*b));
  EXPECT_EQ(got, "\xCDx");
  line.write(0xCD);
  EXPECT_EQ(caller.sent_text(), "\xCD");
  EXPECT_EQ(line.charset(), LineCharset::Utf8);
  EXPECT_EQ(caller.charset(), LineCharset::Cp437);
}

}  // namespace
}  // namespace machine::host
