/*
 * Reads text by line or by word from a DOS handle or from bytes in memory, through one buffer.
 * Opening scans the data for its line ending and then rewinds. The reading methods look at bytes
 * through Peek, which calls Fill when the buffer is used up and treats 1Ah as the end. A read
 * error also ends the data, with its code kept in read_error_.
 */
#include "runtime/text_file.h"

#include <algorithm>
#include <utility>

#include "runtime/dos_calls.h"

namespace runtime {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kEndMark = 0x1A;
constexpr std::size_t kWordLimit = 32;

}  // namespace

DosTextFile::DosTextFile(DosCalls& dos) : dos_(&dos) {}

// Handle 0 only marks the data as open; while dos_ is null it never reaches DOS.
DosTextFile::DosTextFile(std::string_view bytes) : handle_(0), bytes_(bytes) {
  DetectLineEnds();
  (void)Rewind();
}

DosTextFile::DosTextFile(DosTextFile&& other) noexcept
    : dos_(other.dos_),
      handle_(std::exchange(other.handle_, std::nullopt)),
      bytes_(other.bytes_),
      bytes_read_(other.bytes_read_),
      buffer_(other.buffer_),
      pos_(other.pos_),
      len_(other.len_),
      at_end_(other.at_end_),
      lf_only_(other.lf_only_),
      failed_(other.failed_),
      read_error_(other.read_error_) {}

DosTextFile::~DosTextFile() {
  (void)Close();
}

uint16_t DosTextFile::Open(std::string_view path) {
  Close();
  if (dos_ == nullptr) return 2;
  const DosResult opened = dos_->Open(path, 0);
  if (!opened.ok()) return opened.error;
  handle_ = opened.value;
  failed_ = false;
  read_error_ = 0;
  DetectLineEnds();
  // Has to come before Rewind, which clears the error the scan may have met.
  if (read_error_ != 0) return read_error_;
  return Rewind();
}

// Scans block by block until a CR, the end mark or the end of the data. A CR behind the end mark
// does not count, and empty data is taken as LF-only.
void DosTextFile::DetectLineEnds() {
  // Any CR before the end keeps the DOS rules; none at all means LF ends the lines.
  lf_only_ = true;
  pos_ = len_ = 0;
  at_end_ = false;
  while (Fill()) {
    const auto* begin = buffer_.data();
    const auto* end = begin + len_;
    const auto* mark = std::find(begin, end, kEndMark);
    if (std::find(begin, mark, kCr) != mark) {
      lf_only_ = false;
      return;
    }
    if (mark != end) return;
    // Marks the block as used, so that the next Fill fetches another.
    pos_ = len_;
  }
}

uint16_t DosTextFile::Rewind() {
  if (!handle_) return 6;
  const uint16_t error = dos_ != nullptr ? dos_->Seek(*handle_, 0, 0).error : uint16_t{0};
  bytes_read_ = 0;
  // Drops the buffered bytes, which belong to the old position.
  pos_ = len_ = 0;
  at_end_ = false;
  read_error_ = 0;
  return error;
}

uint16_t DosTextFile::Close() {
  // A second Close finds no handle and returns 0. The handle is forgotten even if DOS reports an
  // error.
  const uint16_t error = handle_ && dos_ != nullptr ? dos_->Close(*handle_) : uint16_t{0};
  handle_.reset();
  pos_ = len_ = 0;
  at_end_ = true;
  return error;
}

// True when an unread byte is in the buffer. A new block is fetched only once the old one is used
// up, and after an empty read or an error at_end_ prevents further reads.
bool DosTextFile::Fill() {
  if (pos_ < len_) return true;
  if (at_end_ || !handle_) return false;
  if (dos_ == nullptr) {
    len_ = std::min(buffer_.size(), bytes_.size() - bytes_read_);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(bytes_read_), len_, buffer_.begin());
    bytes_read_ += len_;
    pos_ = 0;
    if (len_ == 0) at_end_ = true;
    return len_ > 0;
  }
  const DosResult got = dos_->Read(*handle_, buffer_);
  if (!got.ok()) {
    read_error_ = got.error;
    at_end_ = true;
    return false;
  }
  pos_ = 0;
  len_ = got.value;
  if (len_ == 0) at_end_ = true;
  return len_ > 0;
}

std::optional<uint8_t> DosTextFile::Peek() {
  if (!Fill()) return std::nullopt;
  const uint8_t c = buffer_.at(pos_);
  // The end mark is not consumed, so later calls stop at it too.
  if (c == kEndMark) return std::nullopt;
  return c;
}

bool DosTextFile::Eof() {
  return failed_ || !Peek().has_value();
}

void DosTextFile::SkipLineEnd() {
  const auto c = Peek();
  if (!c) return;
  if (lf_only_) {
    if (*c == kLf) Advance();
    return;
  }
  if (*c != kCr) return;
  Advance();
  // Peek runs again because the LF may be in the next block. A CR without one still ends the line.
  if (Peek() == kLf) Advance();
}

std::string DosTextFile::ReadLine(std::size_t limit) {
  std::string line;
  if (failed_) return line;
  const uint8_t end_byte = lf_only_ ? kLf : kCr;
  for (auto c = Peek(); c && *c != end_byte; c = Peek()) {
    // Bytes beyond the limit are read but dropped, so the next call starts on the next line: with
    // limit 3, "ABCDE" gives "ABC".
    if (line.size() < limit) line.push_back(static_cast<char>(*c));
    Advance();
  }
  SkipLineEnd();
  return line;
}

// Skips everything up to 20h, line ends included, so blank lines are passed over. It keeps at most
// kWordLimit characters, then discards the rest of the line: "12 34" gives "12", and 34 is never
// returned.
std::string DosTextFile::ReadWord() {
  std::string word;
  if (failed_) return word;
  auto c = Peek();
  while (c && *c <= 0x20) {
    Advance();
    c = Peek();
  }
  while (c && *c > 0x20) {
    if (word.size() < kWordLimit) word.push_back(static_cast<char>(*c));
    Advance();
    c = Peek();
  }
  (void)ReadLine(0);
  return word;
}

}  // namespace runtime
