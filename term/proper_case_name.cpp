#include "term/proper_case_name.h"

namespace term {
namespace {

constexpr char kCapitalNext = 0x1F;  // marks a capital after "Mc" and "Mac"
constexpr char kKeepThree = '!';     // in front of "III ": the numeral keeps its capitals
constexpr char kKeepTwo = '"';       // in front of "II "
constexpr char kKeepNext = '*';      // the character after it stays as it is

void insert_after_first(std::string& s, std::string_view what, char marker) {
  if (const auto at = s.find(what); at != std::string::npos) s.insert(at + what.size(), 1, marker);
}

}  // namespace

std::string ProperCaseName(std::string_view text) {
  std::string s(text);
  const std::size_t original_length = s.size();

  insert_after_first(s, " MC", kCapitalNext);
  insert_after_first(s, " MAC", kCapitalNext);
  if (const auto at = s.find("III "); at != std::string::npos) {
    s.insert(at, 1, kKeepThree);
  } else if (const auto at2 = s.find("II "); at2 != std::string::npos) {
    s.insert(at2, 1, kKeepTwo);
  }

  // The walk covers as many positions as the name had before the markers went in.
  bool keep_capital = true;
  std::size_t i = 0;
  while (i < original_length && i < s.size()) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      if (keep_capital) {
        keep_capital = false;
      } else {
        s[i] = static_cast<char>(c - 'A' + 'a');
      }
      ++i;
    } else if (c == kCapitalNext) {
      s.erase(i, 1);
      keep_capital = true;
    } else if (c == kKeepThree) {
      s.erase(i, 1);
      keep_capital = true;
      i += 4;
    } else if (c == kKeepTwo) {
      s.erase(i, 1);
      keep_capital = true;
      i += 3;
    } else if (c == kKeepNext) {
      s.erase(i, 1);
      ++i;
      s.push_back(' ');
      keep_capital = true;
    } else {
      ++i;
      keep_capital = true;
    }
  }
  return s;
}

}  // namespace term
