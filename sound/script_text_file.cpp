#include "sound/script_text_file.h"

#include <span>

#include "console/dos_calls.h"
#include "machine/machine.h"

namespace sound {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kEndMark = 0x1A;
constexpr uint8_t kReadOnly = 0;
constexpr uint8_t kFromStart = 0;

}  // namespace

ScriptTextFile::ScriptTextFile(console::DosCalls& dos, std::string_view path)
    : dos_(dos), path_(path) {}

void ScriptTextFile::Fail(uint16_t error) { dos_.machine().run_error(error); }

void ScriptTextFile::Open() {
  if (open_) Close();
  const console::DosResult opened = dos_.Open(path_, kReadOnly);
  if (!opened.ok()) Fail(opened.error);
  handle_ = opened.value;
  open_ = true;
  filled_ = 0;
  pos_ = 0;
  physical_end_ = false;
  ChooseLineEnd();
}

void ScriptTextFile::Close() {
  if (!open_) return;
  open_ = false;
  if (const uint16_t error = dos_.Close(handle_); error != 0) Fail(error);
}

void ScriptTextFile::Fill() {
  pos_ = 0;
  filled_ = 0;
  const console::DosResult got = dos_.Read(handle_, std::span(buffer_));
  if (!got.ok()) Fail(got.error);
  filled_ = got.value;
  physical_end_ = filled_ == 0;
}

void ScriptTextFile::ChooseLineEnd() {
  lf_line_ends_ = true;
  uint8_t c = 0;
  while (Peek(c)) {
    if (c == kCr) {
      lf_line_ends_ = false;
      break;
    }
    ++pos_;
  }
  const console::DosResult back = dos_.Seek(handle_, 0, kFromStart);
  if (!back.ok()) Fail(back.error);
  filled_ = 0;
  pos_ = 0;
  physical_end_ = false;
}

bool ScriptTextFile::Peek(uint8_t& c) {
  if (!open_ || physical_end_) return false;
  if (pos_ == filled_) Fill();
  if (physical_end_) return false;
  c = buffer_.at(pos_);
  return c != kEndMark;
}

bool ScriptTextFile::AtEnd() {
  uint8_t c = 0;
  return !Peek(c);
}

std::string ScriptTextFile::ReadLine(std::size_t limit) {
  std::string line;
  const uint8_t line_end = lf_line_ends_ ? kLf : kCr;
  uint8_t c = 0;
  while (Peek(c)) {
    ++pos_;
    if (c == line_end) {
      if (c == kCr && Peek(c) && c == kLf) ++pos_;
      break;
    }
    if (line.size() < limit) line.push_back(static_cast<char>(c));
  }
  return line;
}

}  // namespace sound
