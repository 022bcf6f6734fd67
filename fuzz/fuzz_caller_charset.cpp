// A repeated pattern of any bytes as a UTF-8 AVATAR caller is sent it: read by the AVATAR
// rules, with a character being one UTF-8 character, it holds the same characters and the
// same code bytes (attributes, rows and columns, lengths, counts) as the pattern read with a
// character being one byte; for a code page 437 caller it is the pattern itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "caller/terminal_settings.h"
#include "machine/host/utf8_line.h"
#include "term/caller_charset.h"

namespace {

constexpr uint8_t kAvatarLead = 0x16;
constexpr uint8_t kRepeat = 0x19;
constexpr uint8_t kSetAttr = 0x01;
constexpr uint8_t kGoTo = 0x08;

void Require(bool ok) {
  if (!ok) std::abort();
}

// A character (its code page byte) or a byte of a code.
struct Token {
  bool character;
  uint8_t byte;
  bool operator==(const Token&) const = default;
};

// Bytes read as characters and code bytes; a character is one byte, or one UTF-8 character.
class Reader {
 public:
  Reader(std::string_view bytes, bool utf8) : bytes_(bytes), utf8_(utf8) {}

  [[nodiscard]] bool AtEnd() const { return at_ >= bytes_.size(); }
  [[nodiscard]] uint8_t Peek(std::size_t ahead = 0) const {
    return at_ + ahead < bytes_.size() ? static_cast<uint8_t>(bytes_[at_ + ahead]) : uint8_t{0};
  }
  Token Code() { return {false, static_cast<uint8_t>(bytes_[at_++])}; }
  Token Character() {
    if (!utf8_) return {true, static_cast<uint8_t>(bytes_[at_++])};
    machine::host::Utf8Reader reader;
    std::deque<uint8_t> out;
    while (out.empty() && !AtEnd()) reader.take(static_cast<uint8_t>(bytes_[at_++]), out);
    return {true, out.empty() ? uint8_t{0} : out.front()};
  }

 private:
  std::string_view bytes_;
  bool utf8_;
  std::size_t at_ = 0;
};

// Reads units (characters and code bytes) of a pattern by the AVATAR rules; a code cut off by
// the end of its pattern ends there.
void ReadPattern(Reader& r, std::size_t units, std::vector<Token>& tokens) {
  const auto take_codes = [&](std::size_t n) {
    for (; n > 0 && units > 0 && !r.AtEnd(); --n, --units) tokens.push_back(r.Code());
  };
  while (units > 0 && !r.AtEnd()) {
    const uint8_t b = r.Peek();
    if (b == kRepeat) {
      take_codes(1);
      if (units > 0 && !r.AtEnd()) {
        tokens.push_back(r.Character());
        --units;
      }
      take_codes(1);
    } else if (b != kAvatarLead) {
      tokens.push_back(r.Character());
      --units;
    } else if (r.Peek(1) == kRepeat && units >= 3) {
      const std::size_t length = r.Peek(2);
      take_codes(3);
      const std::size_t inner = std::min(length, units);
      units -= inner;
      ReadPattern(r, inner, tokens);
      take_codes(1);
    } else {
      const uint8_t command = r.Peek(1);
      take_codes(command == kSetAttr ? 3 : command == kGoTo ? 4 : 2);
    }
  }
}

std::vector<Token> Tokens(std::string_view bytes, bool utf8, std::size_t units) {
  Reader r(bytes, utf8);
  std::vector<Token> tokens;
  ReadPattern(r, units, tokens);
  Require(r.AtEnd());
  return tokens;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The door repeats patterns that fit its code buffer.
  if (size > 255) return 0;
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  Require(term::CallerPattern(pattern, caller::CharsetKind::Cp437) == pattern);
  const std::string utf8 = term::CallerPattern(pattern, caller::CharsetKind::Utf8);
  Require(utf8.size() <= size * 3);
  Require(Tokens(utf8, true, size) == Tokens(pattern, false, size));
  return 0;
}
