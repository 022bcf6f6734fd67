/*
 * Works out what a key does to a split-screen chat window without drawing anything. TypeIntoWindow
 * updates the line and position and returns a step telling the caller what to show; x stays the
 * line's length plus 1 throughout.
 */
#include "term/chat_window.h"

#include <algorithm>

#include "runtime/keys.h"

namespace term {

ChatWindowStep TypeIntoWindow(ChatWindow& w, uint8_t k, uint8_t wrap_column) {
  using Kind = ChatWindowStep::Kind;
  ChatWindowStep step;
  switch (k) {
    case runtime::kKeyCtrlW:
      step.kind = Kind::Cleared;
      step.finished = w.line;
      RestartWindow(w);
      return step;
    case runtime::kKeyCtrlY:
      step.kind = Kind::LineErased;
      step.erased_count = w.line.size();
      w.x = 1;
      w.line.clear();
      return step;
    case runtime::kKeyBackspace:
      if (w.x > 1) {
        step.kind = Kind::Erased;
        --w.x;
        w.line.pop_back();
      }
      return step;
    case runtime::kKeyEnter:
      step.kind = Kind::NewLine;
      step.finished = w.line;
      w.line.clear();
      ++w.y;
      w.x = 1;
      return step;
    default:
      break;
  }
  // Typing stops at 78 characters, so x goes no further than 79.
  if (w.line.size() < kChatWindowLineLimit) {
    step.kind = Kind::Typed;
    w.line += static_cast<char>(k);
    ++w.x;
    return step;
  }
  // With a space, the unfinished word after it moves; without one, everything from the wrap
  // column on.
  step.kind = Kind::Wrapped;
  const std::size_t space = w.line.rfind(' ');
  const std::size_t from =
      space != std::string::npos ? space + 1 : static_cast<std::size_t>(wrap_column) - 1U;
  const std::size_t kept = std::min(from, w.line.size());
  step.finished = w.line.substr(0, kept);
  step.retype = w.line.substr(kept);
  step.erased_count = step.retype.size();
  // The key was never on the old row, so it joins after erased_count is taken. With 78 characters,
  // no space and a wrap column of 78, 77 finish and 2 are retyped; the line is left empty for
  // them.
  step.retype += static_cast<char>(k);
  ++w.y;
  w.x = 1;
  w.line.clear();
  return step;
}

void RestartWindow(ChatWindow& w) {
  w.x = 1;
  w.y = 1;
  w.line.clear();
}

}  // namespace term
