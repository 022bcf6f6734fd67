// The line editor's key decoding fed any key stream under any field rules (no machine): no
// crash, each decoded key takes one to three bytes, a character is printable, a digits-only
// field takes no letter, and an edit key is one the editor acts on.
// fuzz_editline runs the whole editor on a machine.
//
// Input: one byte of rules (bit 0 capitalise, bit 1 upper case, bit 2 digits only, bit 3 a
// country's upper-case table), then the keys.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "term/editor_keys.h"

namespace {

uint8_t AsciiUpCase(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c;
}

// A table that maps some bytes from 80h up onto letters and onto control keys.
uint8_t CountryUpCase(uint8_t c) {
  if (c == 0x81) return 'U';
  if (c == 0x9B) return 0x1B;
  if (c == 0x88) return 0x08;
  if (c == 0xFF) return 0x00;
  return AsciiUpCase(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  term::EditorKeyRules rules{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                             (flags & 8) != 0 ? CountryUpCase : AsciiUpCase};
  std::size_t at = 1;
  // Past the input's end the stream gives Enter, as a caller who stops typing would.
  const std::function<uint8_t()> next = [&]() -> uint8_t { return at < size ? data[at++] : 0x0D; };
  bool after_blank = true;
  while (at < size) {
    const std::size_t before = at;
    const term::EditorKey key = term::DecodeEditorKey(rules, after_blank, next);
    const std::size_t taken = at - before;
    if (taken < 1 || taken > 3) std::abort();
    using Kind = term::EditorKey::Kind;
    if (key.kind == Kind::Character) {
      const auto c = static_cast<uint8_t>(key.character);
      if (c < 0x20) std::abort();
      if (rules.digits_only && !(c == '+' || c == '-' || (c >= '0' && c <= '9'))) std::abort();
      if (rules.upper_case && c >= 'a' && c <= 'z') std::abort();
      after_blank = c == ' ';
    }
    if (key.kind == Kind::Edit &&
        (key.edit == term::EditKey::Up || key.edit == term::EditKey::Down)) {
      std::abort();
    }
  }
  return 0;
}
