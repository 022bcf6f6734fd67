#pragma once
// The line chat's row apart from the screens that show it: the bytes both sides typed into
// it, each with the side that typed it (or marked as part of a code), what each side said
// when the row ends, and where a full row wraps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

class ChatRow {
 public:
  // The side of a byte that belongs to a code, not to what either side said.
  static constexpr uint8_t kCode = 0xFF;

  // A side's text of a finished row; sides 0 and 1 are the key sources.
  struct Said {
    uint8_t side = 0;
    std::string text;
  };
  // Both sides' texts, the side that began the row first; none when only codes were typed.
  struct Finished {
    std::size_t count = 0;
    std::array<Said, 2> said;
  };
  // A wrap: what the row's first part said, and the unfinished word (or the overflow) that
  // moved to the new row.
  struct Wrapped {
    Finished finished;
    std::string moved;
  };

  void Add(char c, uint8_t side) {
    text_ += c;
    sides_ += static_cast<char>(side);
  }
  // Takes off the last byte; false when the row is empty.
  bool Erase();
  // The row ends (Enter, the chat's end): each side's text, and the row starts empty.
  Finished Finish();
  // A row of wrap_column bytes or more goes on a new row: with a space, the unfinished word
  // after the last one moves; without one, everything from the wrap column on.
  Wrapped Wrap(uint8_t wrap_column);

  [[nodiscard]] const std::string& Text() const { return text_; }
  [[nodiscard]] std::size_t Size() const { return text_.size(); }

 private:
  static Finished Split(std::string_view text, std::string_view sides);

  std::string text_;
  std::string sides_;  // for each byte of the row, the side that typed it
};

}  // namespace term
