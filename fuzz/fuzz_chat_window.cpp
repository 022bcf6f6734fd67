// The split-screen chat's windows under any keys, as the chat feeds them: the text position
// stays the line's length + 1 within the frame, a wrap moves only the unfinished word to the
// next row,
// and every character typed and not erased is said once, in order, in the rows the window
// finished or in the line it still holds.
//
// Input: the keys the chat takes for one window (others it drops, as the chat does).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "runtime/keys.h"
#include "term/chat_settings.h"
#include "term/chat_window.h"

namespace {

using Kind = term::ChatWindowStep::Kind;

// The keys SplitChat hands to a window; Tab, Esc and the extended keys it takes itself.
bool ReachesWindow(uint8_t k) {
  return k >= 0x20 || k == runtime::kKeyBackspace || k == runtime::kKeyEnter ||
         k == runtime::kKeyCtrlW || k == runtime::kKeyCtrlY;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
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
  return 0;
}
