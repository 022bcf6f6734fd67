#pragma once
// What the caller's keys ask of the line editor: one key, or a cursor or editing key in any of
// its three forms, decoded under the field's rules (case, digits only). Only the keys are
// looked at; nothing is drawn or read from a port here.

#include <cstdint>
#include <functional>

#include "term/key_table.h"

namespace term {

struct EditorKeyRules {
  bool capitalise = false;   // a key after a blank, or the first, in upper case
  bool upper_case = false;   // every key in upper case
  bool digits_only = false;  // only digits, signs and control keys
  // The country's upper-case rule for one character.
  std::function<uint8_t(uint8_t)> up_case;
};

struct EditorKey {
  enum class Kind : uint8_t { Enter, Ignored, Edit, Backspace, EraseField, Character };
  Kind kind = Kind::Ignored;
  EditKey edit = EditKey::Up;  // for Edit
  char character = 0;          // for Character
};

// Takes the next key, and the rest of a sequence it leads, from next_key. after_blank: the
// cursor is at the field's start or after a blank.
[[nodiscard]] EditorKey DecodeEditorKey(const EditorKeyRules& rules, bool after_blank,
                                        const std::function<uint8_t()>& next_key);

}  // namespace term
