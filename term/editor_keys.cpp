#include "term/editor_keys.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/keys.h"

namespace term {
namespace {

constexpr uint8_t kEraseField = 0x19;  // Ctrl-Y

// The keys the editor acts on, in the order a sequence is tried against them.
constexpr std::array<EditKey, 6> kEditorKeys{EditKey::Home,  EditKey::End, EditKey::Left,
                                             EditKey::Right, EditKey::Ins, EditKey::Del};

// Local form first, then ANSI, then AVATAR.
std::optional<EditKey> LookUp(std::string_view sequence) {
  for (const auto form : {&KeyForms::local, &KeyForms::ansi, &KeyForms::avatar}) {
    for (const EditKey key : kEditorKeys) {
      if (KeyFormsOf(key).*form == sequence) return key;
    }
  }
  return std::nullopt;
}

bool DigitKey(uint8_t k) {
  return k <= 0x1F || k == '+' || k == '-' || (k >= '0' && k <= '9');
}

}  // namespace

EditorKey DecodeEditorKey(const EditorKeyRules& rules, bool after_blank,
                          const std::function<uint8_t()>& next_key) {
  using Kind = EditorKey::Kind;
  uint8_t k = next_key();
  if (k == runtime::kKeyEnter) return {Kind::Enter};
  if (rules.capitalise && after_blank) k = rules.up_case(k);
  if (rules.upper_case) k = rules.up_case(k);
  if (rules.digits_only && !DigitKey(k)) return {Kind::Ignored};
  if (k == 0x00 || k == 0x1B || k == 0x16 || k == 0x7F) {
    // The bytes after a lead are taken as they come, case rules and all.
    std::string sequence(1, static_cast<char>(k));
    const int more = k == 0x1B ? 2 : (k == 0x7F ? 0 : 1);
    for (int i = 0; i < more; ++i) sequence += static_cast<char>(next_key());
    if (const auto key = LookUp(sequence)) return {Kind::Edit, *key};
    return {Kind::Ignored};
  }
  if (k == runtime::kKeyBackspace) return {Kind::Backspace};
  if (k == kEraseField) return {Kind::EraseField};
  if (k < 0x20) return {Kind::Ignored};
  return {Kind::Character, EditKey::Up, static_cast<char>(k)};
}

}  // namespace term
