// Both chats' text apart from the screens, under any keys.
//
// The split-screen chat's window, keys as the chat feeds them: the text position stays the
// line's length + 1 within the frame, a wrap moves only the unfinished word to the next row,
// and every character typed and not erased is said once, in order, in the rows the window
// finished or in the line it still holds.
//
// The line chat's row, bytes from both sides and codes, wrapped as the chat wraps it: every
// byte a side typed and did not erase is said once, in order, by that side and no other;
// codes are nobody's; a finished row names the side that began it first; and a wrap moves only
// the unfinished word (or what passed the wrap column) to the new row.
//
// Input: one byte whose bit 0 chooses the split-screen window, then for the window the keys
// the chat takes (others it drops, as the chat does); for the row, pairs of bytes, the first
// saying what happens (bits 0-1: a byte from the caller, from the sysop, or of a code; 3: bit
// 2 chooses a Backspace or the row's end), the second the byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "runtime/keys.h"
#include "term/chat_row.h"
#include "term/chat_settings.h"
#include "term/chat_window.h"

namespace {

using Kind = term::ChatWindowStep::Kind;
using term::ChatRow;

// The keys SplitChat hands to a window; Tab, Esc and the extended keys it takes itself.
bool ReachesWindow(uint8_t k) {
  return k >= 0x20 || k == runtime::kKeyBackspace || k == runtime::kKeyEnter ||
         k == runtime::kKeyCtrlW || k == runtime::kKeyCtrlY;
}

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

void SplitWindow(const uint8_t* data, size_t size) {
  const uint8_t wrap_column = term::ChatSettings{}.ChatWrapColumn;
  term::ChatWindow w;
  // What the window should hold, from the keys alone: the rows said so far and the one being
  // typed, each row's end a line feed.
  std::string expected;
  std::string said;
  // A wrap's moved word, typed again before the next key.
  std::deque<char> pending;
  std::size_t next = 0;
  while (next < size || !pending.empty()) {
    const bool again = !pending.empty();
    uint8_t k = 0;
    if (again) {
      k = static_cast<uint8_t>(pending.front());
      pending.pop_front();
    } else {
      k = data[next++];
      if (!ReachesWindow(k)) continue;
    }
    const std::size_t length = w.line.size();
    const uint8_t y = w.y;
    if (!again) {
      if (k == runtime::kKeyBackspace) {
        if (length > 0) expected.pop_back();
      } else if (k == runtime::kKeyCtrlY) {
        expected.resize(expected.size() - length);
      } else if (k == runtime::kKeyEnter || k == runtime::kKeyCtrlW) {
        expected += '\n';
      } else {
        expected += static_cast<char>(k);
      }
    }
    const term::ChatWindowStep step = term::TypeIntoWindow(w, k, wrap_column);
    switch (step.kind) {
      case Kind::NewLine:
      case Kind::Cleared:
        said += step.finished + '\n';
        break;
      case Kind::Wrapped:
        // The moved word and the key go back on the new row; nothing is said twice.
        if (again) std::abort();
        if (step.erased_count + 1 != step.retype.size() ||
            step.finished.size() != length - step.erased_count) {
          std::abort();
        }
        // Only the unfinished word moves: after the row's last space, or with none, what
        // passed the wrap column.
        if (step.retype.find(' ') < step.erased_count) std::abort();
        if (step.finished.find(' ') != std::string::npos
                ? step.finished.back() != ' '
                : step.finished.size() + 1 != wrap_column) {
          std::abort();
        }
        said += step.finished;
        pending.insert(pending.begin(), step.retype.begin(), step.retype.end());
        break;
      case Kind::LineErased:
        if (step.erased_count != length) std::abort();
        break;
      case Kind::Erased:
      case Kind::Typed:
      case Kind::Nothing:
        break;
    }
    if (step.kind == Kind::Wrapped || step.kind == Kind::NewLine) {
      if (w.y != y + 1) std::abort();
    } else if (step.kind == Kind::Cleared) {
      if (w.y != 1) std::abort();
    } else if (w.y != y) {
      std::abort();
    }
    // The chat blanks a window whose row went past its last.
    if (w.y > 8) term::RestartWindow(w);
    if (w.x != w.line.size() + 1 || w.x < 1 || w.x > 79 || w.y < 1 || w.y > 8) std::abort();
  }
  if (said + w.line != expected) std::abort();
}

void LineRow(const uint8_t* data, size_t size) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4097) return 0;
  if ((data[0] & 1) != 0) {
    SplitWindow(data + 1, size - 1);
  } else {
    LineRow(data + 1, size - 1);
  }
  return 0;
}
