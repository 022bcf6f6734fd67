/*
 * Runs one input field from its first key to the finished line. EditLine queues the preset as
 * pending input, then has DecodeEditorKey turn raw bytes into edits, which a Field local to the
 * call applies to its string and to the screen together. Edits send only cursor moves and the
 * changed part, so the string, the cursor index and the screen cursor have to move in step. The
 * input ends at Enter, or at a full line when word wrap is on; the overflow is then queued for the
 * next call.
 */
#include "term/line_editor.h"

#include <functional>

#include "runtime/utilities.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/editor_keys.h"

namespace term {
namespace {

// On the output side the same byte leads a run: this byte, the character to repeat, then the
// count.
constexpr uint8_t kEraseField = 0x19;  // Ctrl-Y

// A count goes out as one byte; it fits because the line never grows past max_length, itself a
// uint8_t.
char Byte(std::size_t b) {
  return static_cast<char>(static_cast<uint8_t>(b));
}

// One run of the editor: the line, the cursor in it (1 = before the first character) and
// how the line is shown on both screens.
class Field {
 public:
  Field(DoorOutput& out, uint8_t max_length, bool show_typed, char fill)
      : out_(out), max_(max_length), show_(show_typed), fill_(fill) {}

  [[nodiscard]] const std::string& Line() const { return line_; }
  [[nodiscard]] std::size_t Cursor() const { return p_; }
  [[nodiscard]] bool AfterBlank() const { return p_ == 1 || line_[p_ - 2] == ' '; }
  // A full line still takes a character in overwrite mode while the cursor is on an existing one,
  // since that replaces and does not lengthen.
  [[nodiscard]] bool Full() const { return line_.size() == max_ && (insert_ || p_ == max_ + 1U); }

  void Key(EditKey key) {
    const std::size_t n = line_.size();
    switch (key) {
      case EditKey::Home:
        if (p_ > 1) Left(p_ - 1);
        p_ = 1;
        break;
      case EditKey::End:
        if (p_ <= n) {
          Right(n - p_ + 1);
          p_ = n + 1;
        }
        break;
      case EditKey::Left:
        if (p_ > 1) {
          --p_;
          Left(1);
        }
        break;
      case EditKey::Right:
        if (p_ <= n) {
          ++p_;
          Right(1);
        }
        break;
      case EditKey::Ins:
        insert_ = !insert_;
        break;
      case EditKey::Del:
        if (p_ <= n) {
          line_.erase(p_ - 1, 1);
          WriteRest(true);
          // The rest and one fill character were written, so the cursor goes back over both:
          // "abcd" with p_ 2 becomes "acd", "cd" and the fill are written, and 3 - 2 + 2 = 3 steps
          // lead back.
          Left(line_.size() - p_ + 2);
        }
        break;
      case EditKey::Up:
      case EditKey::Down:
        break;
    }
  }

  void Backspace() {
    if (p_ == 1) return;
    if (p_ == line_.size() + 1) {
      line_.pop_back();
      RubOut();
      --p_;
      return;
    }
    --p_;
    line_.erase(p_ - 1, 1);
    Left(1);
    Left(WriteRest(true) + 1);
  }

  void EraseField() {
    if (line_.empty()) return;
    if (p_ > 1) Left(p_ - 1);
    out_.WriteText(std::string{Byte(kEraseField), fill_, Byte(line_.size())});
    Left(line_.size());
    line_.clear();
    p_ = 1;
  }

  void Character(char c) {
    if (p_ == line_.size() + 1) {
      Echo(c);
      line_ += c;
    } else if (!insert_) {
      Echo(c);
      line_[p_ - 1] = c;
    } else {
      line_.insert(p_ - 1, 1, c);
      // The cursor ends just after the new character: 'b' put into "acd" at p_ 2 writes "bcd" and
      // goes back 2.
      Left(WriteRest(false) - 1);
    }
    ++p_;
  }

  // The line's last word, with the key that did not fit, goes to the next input.
  [[nodiscard]] std::string WrapWord(char c) {
    // "one two" with 'x' leaves "one " and carries "twox"; a line with no blank stays whole and
    // carries only 'x'.
    std::string carried;
    const std::size_t blank = line_.rfind(' ');
    if (blank != std::string::npos) {
      carried = line_.substr(blank + 1);
      for (std::size_t i = 0; i < carried.size(); ++i) RubOut();
      line_.resize(blank + 1);
    }
    carried += c;
    return carried;
  }

 private:
  void Left(std::size_t n) { out_.CursorLeft(static_cast<uint8_t>(n)); }
  void Right(std::size_t n) { out_.CursorRight(static_cast<uint8_t>(n)); }
  void Echo(char c) { out_.WriteText(std::string(1, show_ ? c : '.')); }
  // Steps back, writes the fill over the character and steps left again, so the cursor ends where
  // the character stood.
  void RubOut() { out_.WriteText(std::string{'\b', fill_, '\x16', '\x05'}); }
  // Writes the line from the cursor on, masked as a run of dots; gives its length.
  std::size_t WriteRest(bool then_fill) {
    const std::string_view rest = std::string_view(line_).substr(p_ - 1);
    std::string text =
        show_ ? std::string(rest) : std::string{Byte(kEraseField), '.', Byte(rest.size())};
    if (then_fill) text += fill_;
    out_.WriteText(text);
    return rest.size();
  }

  DoorOutput& out_;
  std::string line_;
  std::size_t p_ = 1;
  bool insert_ = true;
  std::size_t max_;
  bool show_;
  char fill_;
};

}  // namespace

LineEditor::LineEditor(DoorInput& input, DoorOutput& output, runtime::Utilities& util)
    : input_(input), output_(output), util_(util) {}

std::string LineEditor::EditLine(uint8_t max_length, bool capitalise, bool show_typed,
                                 bool upper_case, bool digits_only, std::string_view preset) {
  Field field(output_, max_length, show_typed, static_cast<char>(EditorFillChar));
  const EditorKeyRules rules{capitalise, upper_case, digits_only,
                             [this](uint8_t c) { return util_.UpCaseChar(c); }};
  const std::function<uint8_t()> next_key = [this] { return input_.GetKey(); };
  input_.AddPending(preset);
  for (;;) {
    const EditorKey key = DecodeEditorKey(rules, field.AfterBlank(), next_key);
    if (key.kind == EditorKey::Kind::Enter) break;
    switch (key.kind) {
      case EditorKey::Kind::Edit:
        field.Key(key.edit);
        continue;
      case EditorKey::Kind::Backspace:
        field.Backspace();
        continue;
      case EditorKey::Kind::EraseField:
        field.EraseField();
        continue;
      case EditorKey::Kind::Character:
        break;
      case EditorKey::Kind::Enter:
      case EditorKey::Kind::Ignored:
        continue;
    }
    // Asked only for characters, so editing keys and Backspace still work on a full line.
    if (!field.Full()) {
      field.Character(key.character);
      continue;
    }
    if (!EditorWordWrap) {
      output_.WriteText("\a");
      continue;
    }
    input_.AddPending(field.WrapWord(key.character));
    break;
  }
  std::string result = field.Line();
  if (EditorNewLine) output_.WriteLine("");
  return result;
}

std::string LineEditor::InputLine(std::string_view preset, uint8_t max_length) {
  return EditLine(max_length, false, true, false, false, preset);
}

}  // namespace term
