#include "term/line_chat.h"

#include <array>
#include <string_view>

#include "runtime/console_facility.h"
#include "runtime/keys.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/key_table.h"

namespace term {
namespace {

using runtime::kKeyBackspace;
using runtime::kKeyEnter;
using runtime::kKeyEsc;
using runtime::kKeyExtended;

constexpr uint8_t kFarLeft = 250;  // Home and End move as far as the screen allows

constexpr std::string_view kErase = "\b \b";
// Marks a byte of the row that belongs to a code, not to what either side said.
constexpr char kCodeByte = '\xFF';

// The cursor keys the chat knows, in the order they are tried.
constexpr std::array<EditKey, 6> kChatKeys{EditKey::Up,    EditKey::Down, EditKey::Left,
                                           EditKey::Right, EditKey::Home, EditKey::End};

}  // namespace

LineChatMode::LineChatMode(DoorInput& input, DoorOutput& output, runtime::ConsoleFacility& crt,
                           ChatSettings& chat)
    : input_(input), output_(output), crt_(crt), chat_(chat) {}

void LineChatMode::LineChat() {
  if (chat_.ChatActive) return;
  const ChatActiveScope active(chat_);
  const uint8_t kept_attr = crt_.TextAttr();
  crt_.SetTextAttr(chat_.ChatStartAttr);
  output_.WriteLine("\r\nSysop at your services!");
  crt_.SetTextAttr(chat_.SysopChatAttr);

  uint8_t last_side = KeyFromLocal;
  std::string& line = row_;
  std::string& sides = row_sides_;
  line.clear();
  sides.clear();
  for (;;) {
    const uint8_t k = input_.GetKey();
    const uint8_t side = input_.KeySource;
    if (side != last_side) {
      crt_.SetTextAttr(side == KeyFromLocal ? chat_.SysopChatAttr : chat_.CallerChatAttr);
      last_side = side;
    }
    if (line.size() >= chat_.ChatWrapColumn) WrapLine(line, sides);

    // A code the caller (or the sysop) started is completed as it was typed.
    const bool in_code = output_.InCode();
    std::string sequence;
    if (in_code) {
      output_.PutChar(k);
      line += static_cast<char>(k);
      sides += kCodeByte;
    } else if (k == kKeyExtended || (k == kKeyEsc && side == KeyFromPort)) {
      sequence = ReadKeySequence(k);
    } else if (k == kKeyBackspace) {
      if (!line.empty()) {
        output_.WriteText(kErase);
        line.pop_back();
        sides.pop_back();
      }
    } else if (k == kKeyEnter) {
      output_.WriteLine("");
      FinishRow(line, sides);
      line.clear();
      sides.clear();
    } else if (k != kKeyEsc) {
      output_.PutChar(k);
      line += static_cast<char>(k);
      sides += output_.InCode() ? kCodeByte : static_cast<char>(side);
    }
    if (!sequence.empty()) CarryOutKeySequence(sequence);
    // The sysop's Esc ends the chat when no code is left half-collected.
    if (k == kKeyEsc && side == KeyFromLocal && !output_.InCode()) break;
  }
  FinishOpenLines();

  crt_.SetTextAttr(chat_.ChatEndAttr);
  output_.WriteLine("\r\nSysop exit chat.  Please resume!");
  crt_.SetTextAttr(kept_attr);
}

void LineChatMode::FinishOpenLines() {
  FinishRow(row_, row_sides_);
  row_.clear();
  row_sides_.clear();
}

void LineChatMode::FinishRow(std::string_view line, std::string_view sides) {
  // Each side's characters of the row, the side that began it first.
  const std::size_t first = sides.find_first_not_of(kCodeByte);
  if (first == std::string_view::npos) return;
  const auto opener = static_cast<uint8_t>(sides[first]);
  for (const uint8_t side : {opener, static_cast<uint8_t>(opener ^ 1U)}) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (static_cast<uint8_t>(sides[i]) == side) text += line[i];
    }
    FinishChatLine(chat_, side, text);
  }
}

void LineChatMode::WrapLine(std::string& line, std::string& sides) {
  const std::size_t space = line.rfind(' ');
  // With a space, the unfinished word after it moves; without one, everything from the wrap
  // column on.
  const std::size_t from = space != std::string::npos ? space + 1 : chat_.ChatWrapColumn - 1u;
  const std::string moved = line.substr(from);
  FinishRow(std::string_view(line).substr(0, from), std::string_view(sides).substr(0, from));
  sides = sides.substr(from);
  for (std::size_t i = 0; i < moved.size(); ++i) output_.WriteText(kErase);
  output_.WriteText("\r\n");
  output_.WriteText(moved);
  line = moved;
}

std::string LineChatMode::ReadKeySequence(uint8_t k) {
  std::string sequence(1, static_cast<char>(k));
  // A local extended key is followed by its scan code; a caller's ESC by two more bytes.
  const int more = k == kKeyExtended ? 1 : 2;
  for (int i = 0; i < more; ++i) sequence += static_cast<char>(input_.GetKey());
  return sequence;
}

void LineChatMode::CarryOutKeySequence(const std::string& sequence) {
  for (const auto form : {&KeyForms::local, &KeyForms::ansi}) {
    for (const EditKey key : kChatKeys) {
      if (KeyFormsOf(key).*form != sequence) continue;
      switch (key) {
        case EditKey::Up:
          output_.CursorUp(1);
          break;
        case EditKey::Down:
          output_.CursorDown(1);
          break;
        case EditKey::Left:
          output_.CursorLeft(1);
          break;
        case EditKey::Right:
          output_.CursorRight(1);
          break;
        case EditKey::Home:
          output_.CursorLeft(kFarLeft);
          break;
        case EditKey::End:
          output_.CursorRight(kFarLeft);
          break;
        default:
          break;
      }
      return;
    }
  }
  for (const char c : sequence) output_.PutChar(static_cast<uint8_t>(c));
}

}  // namespace term
