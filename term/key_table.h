#pragma once
// The byte sequences by which a cursor or editing key arrives: from the local keyboard (0
// and the scan code), from an ANSI terminal and from an AVATAR terminal.

#include <array>
#include <cstddef>
#include <string_view>

namespace term {

enum class EditKey { Up, Down, Right, Left, Home, End, Ins, Del };

struct KeyForms {
  EditKey key;
  std::string_view local;
  std::string_view ansi;
  std::string_view avatar;
};

namespace key_bytes {
// A literal's bytes, NUL bytes included, without its terminator.
template <std::size_t N>
constexpr std::string_view B(const char (&s)[N]) {
  return {s, N - 1};
}
}  // namespace key_bytes

inline constexpr std::array<KeyForms, 8> KeyTable{{
    {EditKey::Up, key_bytes::B("\x00\x48"), key_bytes::B("\x1b[A"), key_bytes::B("\x16\x03")},
    {EditKey::Down, key_bytes::B("\x00\x50"), key_bytes::B("\x1b[B"), key_bytes::B("\x16\x04")},
    {EditKey::Right, key_bytes::B("\x00\x4d"), key_bytes::B("\x1b[C"), key_bytes::B("\x16\x06")},
    {EditKey::Left, key_bytes::B("\x00\x4b"), key_bytes::B("\x1b[D"), key_bytes::B("\x16\x05")},
    // AVATAR gives Home and End the same bytes; Home is looked up first.
    {EditKey::Home, key_bytes::B("\x00\x47"), key_bytes::B("\x1b[H"), key_bytes::B("\x16\x00")},
    {EditKey::End, key_bytes::B("\x00\x4f"), key_bytes::B("\x1b[K"), key_bytes::B("\x16\x00")},
    {EditKey::Ins, key_bytes::B("\x00\x52"), key_bytes::B("\x16\x09"), key_bytes::B("\x16\x09")},
    {EditKey::Del, key_bytes::B("\x00\x53"), key_bytes::B("\x7f"), key_bytes::B("\x7f")},
}};

[[nodiscard]] constexpr const KeyForms& KeyFormsOf(EditKey key) {
  for (const KeyForms& forms : KeyTable) {
    if (forms.key == key) return forms;
  }
  return KeyTable[0];
}

}  // namespace term
