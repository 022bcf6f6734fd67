// The codes of the door's text form read from any bytes, as PutChar reads them: every code
// ends after exactly the bytes its command takes (a repeated pattern after its length, the
// pattern and the count, also when it is too long to keep), only a code the reader can hold
// is carried out, and the reader holds nothing between codes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "term/code_reader.h"

namespace {

using term::CodeReader;

void Require(bool ok) {
  if (!ok) std::abort();
}

// The bytes a code takes in all, lead byte included, from its first three; 0 for none (its
// command byte is not a command).
std::size_t CodeLength(uint8_t lead, uint8_t command, uint8_t length) {
  if (lead == CodeReader::kRepeatChar) return 3;
  switch (command) {
    case CodeReader::kSetAttr:
      return 3;
    case CodeReader::kGoTo:
      return 4;
    case CodeReader::kRepeatPattern:
      return 3U + length + 1U;
    default:
      return command >= CodeReader::kBlinkOn && command <= CodeReader::kClearEol ? 2 : 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  CodeReader reader;
  std::string code;  // every byte of the code being read, as it came
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (!reader.InCode()) {
      Require(reader.Buffer().empty());
      if (CodeReader::IsLead(b)) {
        reader.Begin(b);
        code.assign(1, static_cast<char>(b));
      }
      continue;
    }
    code += static_cast<char>(b);
    const CodeReader::Step step = reader.Take(b);
    const auto at = [&](std::size_t k) {
      return k < code.size() ? static_cast<uint8_t>(code[k]) : uint8_t{0};
    };
    const std::size_t length = CodeLength(at(0), at(1), at(2));
    switch (step) {
      case CodeReader::Step::More:
        Require(reader.InCode() && reader.Remaining() >= 0);
        Require(code.size() < 3 || code.size() < length);
        Require(reader.Buffer().size() <= CodeReader::kBufferSize);
        break;
      case CodeReader::Step::Complete:
        Require(code.size() == length && reader.Buffer() == code);
        Require(code.size() <= CodeReader::kBufferSize);
        reader.End();
        break;
      case CodeReader::Step::Dropped:
        Require(!reader.InCode());
        Require(length == 0 ? code.size() == 2
                            : code.size() == length && length > CodeReader::kBufferSize);
        break;
    }
  }
  return 0;
}
