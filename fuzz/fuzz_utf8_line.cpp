// A UTF-8 caller's bytes of any kind: the reader gives one code page byte a character, a
// control only where the caller typed that very control, never a control for a typed glyph;
// and the door's own UTF-8 text reads back as the code page text it was made from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "caller/terminal_settings.h"
#include "machine/host/utf8_line.h"
#include "term/caller_charset.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool IsControl(uint8_t b) {
  return b < 0x20 || b == 0x7F;
}

std::string Read(const std::string& bytes) {
  machine::host::Utf8Reader reader;
  std::deque<uint8_t> out;
  for (const char c : bytes) reader.take(static_cast<uint8_t>(c), out);
  return {out.begin(), out.end()};
}

std::string Controls(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (IsControl(static_cast<uint8_t>(c))) out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // As the caller's terminal sent them: a character (or a lost one) ends at a byte of its own.
  const std::string read = Read(bytes);
  Require(read.size() <= size);
  Require(Controls(read) == Controls(bytes));

  // As the door sends them: the same bytes taken as code page text, in UTF-8.
  std::string utf8;
  for (const char c : bytes)
    term::AppendCallerChar(utf8, static_cast<uint8_t>(c), caller::CharsetKind::Utf8);
  Require(Read(utf8) == bytes);
  return 0;
}
