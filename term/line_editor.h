#pragma once
// The door's line editor: a field of fixed length on both screens, with insert and
// overwrite, cursor keys in any of their three forms, masking, case rules, a digits-only
// mode and optional word wrap into the next input.

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {
class Utilities;
}

namespace term {

class DoorInput;
class DoorOutput;

class LineEditor {
 public:
  LineEditor(DoorInput& input, DoorOutput& output, runtime::Utilities& util);

  // The typed line; the preset is taken as if it were typed.
  std::string EditLine(uint8_t max_length, bool capitalise, bool show_typed, bool upper_case,
                       bool digits_only, std::string_view preset);
  std::string InputLine(std::string_view preset, uint8_t max_length);

  bool EditorWordWrap = false;    // a full line ends the input; its last word goes to the next
  bool EditorNewLine = true;      // the input ends with a line end
  uint8_t EditorFillChar = 0x20;  // drawn where the editor erases

 private:
  DoorInput& input_;
  DoorOutput& output_;
  runtime::Utilities& util_;
};

}  // namespace term
