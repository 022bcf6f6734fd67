#include "term/code_reader.h"

namespace term {
namespace {

// The bytes a command takes after it.
int16_t BytesAfterCommand(uint8_t command) {
  using enum CodeReader::Command;
  switch (command) {
    case kSetAttr:
      return 1;
    case kBlinkOn:
    case kUp:
    case kDown:
    case kLeft:
    case kRight:
    case kClearEol:
      return 0;
    case kGoTo:
      return 2;
    case kRepeatPattern:
      return 255;  // until the length arrives
    default:
      return -1;  // not a command: dropped
  }
}

}  // namespace

CodeReader::Step CodeReader::Take(uint8_t b) {
  std::size_t n = 0;  // the code's length so far; not counted once it is too long to keep
  if (!oversized_) {
    buffer_ += static_cast<char>(b);
    n = buffer_.size();
  }
  const auto lead = static_cast<uint8_t>(buffer_[0]);
  if (n == 3 && lead == kAvatarLead &&
      static_cast<uint8_t>(buffer_[1]) == Command::kRepeatPattern) {
    // The pattern's length: the pattern and the count follow.
    remaining_ = static_cast<int16_t>(b + 1);
    oversized_ = b > kBufferSize - 4;
  } else if (n == 2) {
    remaining_ = lead == kRepeatChar ? int16_t{1} : BytesAfterCommand(b);
  }
  if (remaining_ == 0) {
    if (!oversized_) return Step::Complete;
    End();
    return Step::Dropped;
  }
  --remaining_;
  if (remaining_ >= 0) return Step::More;
  End();
  return Step::Dropped;
}

}  // namespace term
