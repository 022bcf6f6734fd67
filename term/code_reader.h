#pragma once
// The codes inside the door's text form, collected a byte at a time: an AVATAR code (lead
// 16h, a command and what it takes: an attribute, a row and a column, or a pattern's length,
// the pattern and a count) or a repeated character (19h, the character, a count). A code may
// arrive split over any number of calls. The reader only collects; the door's output carries
// a whole code out.

#include <cstddef>
#include <cstdint>
#include <string>

namespace term {

class CodeReader {
 public:
  // The longest code the reader holds, lead byte included.
  static constexpr std::size_t kBufferSize = 255;
  static constexpr uint8_t kAvatarLead = 0x16;
  static constexpr uint8_t kRepeatChar = 0x19;
  // The commands after the AVATAR lead byte.
  enum Command : uint8_t {
    kSetAttr = 0x01,
    kBlinkOn = 0x02,
    kUp = 0x03,
    kDown = 0x04,
    kLeft = 0x05,
    kRight = 0x06,
    kClearEol = 0x07,
    kGoTo = 0x08,
    kRepeatPattern = 0x19,
  };

  enum class Step {
    More,      // the code goes on
    Complete,  // the whole code is in Buffer(); End() once it is taken
    Dropped,   // not a command, or a pattern too long to hold: consumed, and the code ended
  };

  [[nodiscard]] static bool IsLead(uint8_t b) { return b == kAvatarLead || b == kRepeatChar; }

  [[nodiscard]] bool InCode() const { return in_code_; }
  // A code starts with its lead byte.
  void Begin(uint8_t lead) {
    in_code_ = true;
    buffer_.assign(1, static_cast<char>(lead));
  }
  // The code's next byte.
  Step Take(uint8_t b);
  void End() {
    in_code_ = false;
    buffer_.clear();
    remaining_ = 0;
    oversized_ = false;
  }

  // The code collected so far, and how many bytes are still to come (before the length of a
  // repeated pattern has come, an upper bound).
  [[nodiscard]] const std::string& Buffer() const { return buffer_; }
  [[nodiscard]] int16_t Remaining() const { return remaining_; }

 private:
  std::string buffer_;
  int16_t remaining_ = 0;
  bool in_code_ = false;
  // A repeat-pattern code announced a pattern too long for the buffer: it is consumed and
  // dropped.
  bool oversized_ = false;
};

}  // namespace term
