// Mixed-case names for the chat window's frame.

#include "term/proper_case_name.h"

#include <gtest/gtest.h>

namespace term {
namespace {

TEST(ProperCaseName, Names) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"PAT MCGEE", "Pat McGee"},
      {"LEE MACRAE", "Lee MacRae"},
      {"O'HARA", "O'Hara"},
      {"ASH-WOOD", "Ash-Wood"},
      {"JOHN SMITH III JR", "John Smith III Jr"},
      {"JOHN SMITH II JR", "John Smith II Jr"},
      {"ANN", "Ann"},
      {"", ""},
      {"ann lee", "ann lee"},  // lower case stays
      {"R2D2 UNIT", "R2D2 Unit"},
      // The character after a star is left as it is; the star's place moves to the end.
      {"*DJ KOOL", "DJ Kool "},
      {"BIG *JO", "Big JO "},
      // The chat's bracketed title: codes count as other bytes.
      {"\x16\x01\x0f[\x16\x01\x0b"
       "ANN LEE\x16\x01\x0f]\x16\x01\x01",
       "\x16\x01\x0f[\x16\x01\x0b"
       "Ann Lee\x16\x01\x0f]\x16\x01\x01"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ProperCaseName(in), out) << in;
}

}  // namespace
}  // namespace term
