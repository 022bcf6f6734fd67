/*
 * Runs a chat in which keys from both sides pass through one loop, are echoed with DoorOutput and
 * kept in row_ with the side that typed them. A key feeds a code still being collected, starts a
 * cursor-key sequence, or changes the row. When a row ends, by Enter, by wrapping or with the
 * chat, what ChatRow hands back goes through Tell to FinishChatLine.
 */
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

// A backspace only moves the cursor, so the blank wipes the character and the second backspace
// steps back over the blank.
constexpr std::string_view kErase = "\b \b";
constexpr uint8_t kCodeByte = ChatRow::kCode;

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
  row_ = ChatRow{};
  for (;;) {
    const uint8_t k = input_.GetKey();
    // Copied now because ReadKeySequence calls GetKey again before side is tested for the last
    // time.
    const uint8_t side = input_.KeySource;
    if (side != last_side) {
      crt_.SetTextAttr(side == KeyFromLocal ? chat_.SysopChatAttr : chat_.CallerChatAttr);
      last_side = side;
    }
    // Tested before the new key is echoed, so that key lands on the new row.
    if (row_.Size() >= chat_.ChatWrapColumn) WrapLine();

    // A code the caller (or the sysop) started is completed as it was typed.
    const bool in_code = output_.InCode();
    std::string sequence;
    // Inside a code a byte is data whatever key it equals: the go-to code 0x16 0x08 holds a
    // backspace.
    if (in_code) {
      output_.PutChar(k);
      row_.Add(static_cast<char>(k), kCodeByte);
    } else if (k == kKeyExtended || (k == kKeyEsc && side == KeyFromPort)) {
      sequence = ReadKeySequence(k);
    } else if (k == kKeyBackspace) {
      if (row_.Erase()) output_.WriteText(kErase);
    } else if (k == kKeyEnter) {
      output_.WriteLine("");
      Tell(row_.Finish());
    } else if (k != kKeyEsc) {
      output_.PutChar(k);
      // InCode is asked after PutChar, so the byte that opens a code is marked as part of it.
      row_.Add(static_cast<char>(k), output_.InCode() ? kCodeByte : side);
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
  Tell(row_.Finish());
}

void LineChatMode::Tell(const ChatRow::Finished& finished) {
  for (std::size_t i = 0; i < finished.count; ++i) {
    FinishChatLine(chat_, finished.said.at(i).side, finished.said.at(i).text);
  }
}

void LineChatMode::WrapLine() {
  const ChatRow::Wrapped wrapped = row_.Wrap(chat_.ChatWrapColumn);
  Tell(wrapped.finished);
  // The erasing comes before the line end, while the cursor still stands behind the moved word:
  // "hello" takes five erases, then is written again below.
  for (std::size_t i = 0; i < wrapped.moved.size(); ++i) output_.WriteText(kErase);
  output_.WriteText("\r\n");
  output_.WriteText(wrapped.moved);
}

std::string LineChatMode::ReadKeySequence(uint8_t k) {
  std::string sequence(1, static_cast<char>(k));
  // A local extended key is followed by its scan code; a caller's ESC by two more bytes.
  const int more = k == kKeyExtended ? 1 : 2;
  for (int i = 0; i < more; ++i) sequence += static_cast<char>(input_.GetKey());
  return sequence;
}

// AVATAR forms are not tried: they start with 0x16 or 0x7F, and a sequence here starts with 0 or
// ESC.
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
  // These bytes reach both screens through PutChar but are not added to row_.
  for (const char c : sequence) output_.PutChar(static_cast<uint8_t>(c));
}

}  // namespace term
