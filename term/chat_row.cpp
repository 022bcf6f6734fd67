/*
 * Keeps a chat row as two strings of equal length, the bytes and who typed each, so every change
 * must touch both. Finish and Wrap hand the row to Split, which sorts its text by side.
 */
#include "term/chat_row.h"

namespace term {

bool ChatRow::Erase() {
  if (text_.empty()) return false;
  text_.pop_back();
  sides_.pop_back();
  return true;
}

ChatRow::Finished ChatRow::Finish() {
  Finished finished = Split(text_, sides_);
  text_.clear();
  sides_.clear();
  return finished;
}

ChatRow::Wrapped ChatRow::Wrap(uint8_t wrap_column) {
  const std::size_t space = text_.rfind(' ');
  // With "hello wor" the space is at 5, so 6 bytes finish and "wor" moves.
  const std::size_t from = space != std::string::npos ? space + 1 : wrap_column - 1U;
  Wrapped wrapped;
  if (from >= text_.size()) {
    wrapped.finished = Finish();
    return wrapped;
  }
  wrapped.finished =
      Split(std::string_view(text_).substr(0, from), std::string_view(sides_).substr(0, from));
  wrapped.moved = text_.substr(from);
  // The moved part stays in the row with its sides, to be split when that row ends.
  text_ = wrapped.moved;
  sides_ = sides_.substr(from);
  return wrapped;
}

ChatRow::Finished ChatRow::Split(std::string_view text, std::string_view sides) {
  Finished finished;
  const std::size_t first = sides.find_first_not_of(static_cast<char>(kCode));
  if (first == std::string_view::npos) return finished;
  const auto opener = static_cast<uint8_t>(sides[first]);
  // Sides are 0 and 1, so the XOR gives the other one; code bytes match neither and drop out.
  for (const uint8_t side : {opener, static_cast<uint8_t>(opener ^ 1U)}) {
    Said& said = finished.said.at(finished.count++);
    said.side = side;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (static_cast<uint8_t>(sides[i]) == side) said.text += text[i];
    }
  }
  return finished;
}

}  // namespace term
