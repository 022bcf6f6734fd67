#pragma once
// A split-screen chat window's text and place under the keys typed into it, apart from the
// screens that show it: what each key does to the window's line and position, and which row
// it finished.

#include <cstddef>
#include <cstdint>
#include <string>

namespace term {

// One of the two typing windows. Text position (x, y) is shown at screen column
// origin_column + x, row origin_row + y.
struct ChatWindow {
  uint8_t origin_column = 1;
  uint8_t origin_row = 2;
  uint8_t x = 1;     // 1..79, always the line's length + 1
  uint8_t y = 1;     // 1..8; reaching 9 blanks the window
  std::string line;  // what was typed on the window's current row
};

// What one key did to a window, for the screens to show.
struct ChatWindowStep {
  enum class Kind : uint8_t {
    Typed,       // the key's character was added at the end of the line
    Erased,      // the last character was taken off
    LineErased,  // the whole line was blanked (erased_count characters) and starts again
    NewLine,     // the line ended and the next row begins
    Cleared,     // the window is to be blanked and start again at its top
    Wrapped,     // the line was full: erased_count characters went back, the next row begins
    Nothing,     // a Backspace at the line's start
  };
  Kind kind = Kind::Nothing;
  // The row that came to its end (NewLine, Cleared, Wrapped), as typed; empty otherwise.
  std::string finished;
  std::size_t erased_count = 0;
  // Wrapped: the moved word and the key, typed again on the new row.
  std::string retype;
};

inline constexpr std::size_t kChatWindowLineLimit = 78;

// The key k (a character, Backspace, Enter, Ctrl-W or Ctrl-Y) typed into w; wrap_column is
// where a line without a space is cut.
ChatWindowStep TypeIntoWindow(ChatWindow& w, uint8_t k, uint8_t wrap_column);

// The window starts again at its top, empty.
void RestartWindow(ChatWindow& w);

}  // namespace term
