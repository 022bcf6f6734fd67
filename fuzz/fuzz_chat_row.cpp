// The line chat's row under any bytes from both sides and any codes, wrapped as the chat
// wraps it: every byte a side typed and did not erase is said once, in order, by that side
// and no other; codes are nobody's; a finished row names the side that began it first; and a
// wrap moves only the unfinished word (or what passed the wrap column) to the new row.
//
// Input: pairs of bytes. The first of a pair says what happens (bits 0-1: a byte from the
// caller, from the sysop, or of a code; 3: bit 2 chooses a Backspace or the row's end), the
// second is the byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "term/chat_row.h"
#include "term/chat_settings.h"

namespace {

using term::ChatRow;

// Both sides' texts of a finished row, added to what each said; the row's first side first.
void Take(const ChatRow::Finished& finished, int opener, std::array<std::string, 2>& said) {
  if ((finished.count == 0) != (opener < 0)) std::abort();
  if (finished.count == 0) return;
  if (finished.count != 2 || finished.said[0].side != opener ||
      finished.said[1].side != (opener ^ 1)) {
    std::abort();
  }
  for (const ChatRow::Said& s : finished.said) said.at(s.side) += s.text;
}

// The side of the row's first byte that is not a code's, or -1.
int Opener(const std::string& sides) {
  const std::size_t first = sides.find_first_not_of(static_cast<char>(ChatRow::kCode));
  return first == std::string::npos ? -1 : static_cast<uint8_t>(sides[first]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const uint8_t wrap_column = term::ChatSettings{}.ChatWrapColumn;
  ChatRow row;
  std::string sides;                 // the row's sides, kept alongside it
  std::array<std::string, 2> typed;  // what each side typed and did not erase
  std::array<std::string, 2> said;
  for (size_t i = 0; i + 1 < size; i += 2) {
    if (row.Size() >= wrap_column) {
      const std::string before = row.Text();
      const ChatRow::Wrapped wrapped = row.Wrap(wrap_column);
      const std::size_t kept = before.size() - wrapped.moved.size();
      if (row.Text() != wrapped.moved ||
          before.compare(kept, std::string::npos, wrapped.moved) != 0 ||
          wrapped.moved.find(' ') != std::string::npos) {
        std::abort();
      }
      if (before.find(' ') != std::string::npos ? before[kept - 1] != ' '
                                                : kept != wrap_column - 1U) {
        std::abort();
      }
      Take(wrapped.finished, Opener(sides.substr(0, kept)), said);
      sides.erase(0, kept);
    }
    const uint8_t what = data[i];
    const char byte = static_cast<char>(data[i + 1]);
    const int kind = what & 3;
    if (kind < 3) {
      const uint8_t side = kind == 2 ? ChatRow::kCode : static_cast<uint8_t>(kind);
      row.Add(byte, side);
      sides += static_cast<char>(side);
      if (side != ChatRow::kCode) typed.at(side) += byte;
    } else if ((what & 4) != 0) {
      const bool had = row.Size() > 0;
      if (row.Erase() != had) std::abort();
      if (had) {
        const auto side = static_cast<uint8_t>(sides.back());
        sides.pop_back();
        if (side != ChatRow::kCode) typed.at(side).pop_back();
      }
    } else {
      Take(row.Finish(), Opener(sides), said);
      sides.clear();
    }
    if (row.Size() != sides.size()) std::abort();
  }
  Take(row.Finish(), Opener(sides), said);
  if (said != typed) std::abort();
  return 0;
}
