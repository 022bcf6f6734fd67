#include "machine/host/utf8_line.h"

#include "machine/host/cp437.h"

namespace machine::host {
namespace {

constexpr uint8_t kUnknown = '?';

// The smallest character each length may carry: anything less is an overlong form.
constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};

uint8_t code_page_byte(char32_t cp) {
  if (cp < 0x80) return static_cast<uint8_t>(cp);
  const auto byte = cp437::from_unicode(cp);
  // A glyph the code page draws for a control byte is sent as a control: not from a caller.
  if (!byte || *byte < 0x20 || *byte == 0x7F) return kUnknown;
  return *byte;
}

}  // namespace

void Utf8Reader::take(uint8_t byte, std::deque<uint8_t>& out) {
  if (left_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (byte & 0x3FU);
      if (--left_ == 0) finish(out);
      return;
    }
    // Cut short: the character is lost, the byte starts afresh.
    left_ = 0;
    unknown(out);
  }
  if (byte < 0x80) {
    out.push_back(byte);
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    code_ = byte & 0x1FU;
    left_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    code_ = byte & 0x0FU;
    left_ = 2;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    code_ = byte & 0x07U;
    left_ = 3;
  } else {
    unknown(out);  // a stray continuation byte, or no UTF-8 lead at all
  }
  length_ = left_ + 1;
}

void Utf8Reader::finish(std::deque<uint8_t>& out) {
  const bool valid =
      code_ >= kSmallest[length_] && code_ <= 0x10FFFF && (code_ < 0xD800 || code_ > 0xDFFF);
  if (!valid) {
    unknown(out);
    return;
  }
  out.push_back(code_page_byte(code_));
}

void Utf8Reader::unknown(std::deque<uint8_t>& out) {
  malformed_ = true;
  out.push_back(kUnknown);
}

void Utf8Reader::end_text(std::deque<uint8_t>& out) {
  if (left_ == 0) return;
  left_ = 0;
  unknown(out);
}

std::optional<uint8_t> Utf8Line::read() {
  while (decoded_.empty()) {
    const auto byte = line_->read();
    if (!byte) return std::nullopt;
    reader_.take(*byte, decoded_);
  }
  const uint8_t b = decoded_.front();
  decoded_.pop_front();
  return b;
}

}  // namespace machine::host
