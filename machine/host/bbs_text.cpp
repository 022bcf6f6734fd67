/*
 * Text goes byte by byte through the UTF-8 reader, and its output or the untouched original is
 * returned, depending on the charset setting and on whether the reader met malformed bytes.
 */
#include "machine/host/bbs_text.h"

#include <algorithm>
#include <deque>

#include "machine/host/utf8_line.h"

namespace machine::host {
namespace {

// The text read as UTF-8, and whether every byte of it was well-formed.
BbsText read_utf8(std::string_view text) {
  std::deque<uint8_t> read;
  Utf8Reader reader;
  for (const char c : text) reader.take(static_cast<uint8_t>(c), read);
  reader.end_text(read);
  return {std::string(read.begin(), read.end()), !reader.saw_malformed()};
}

}  // namespace

bool is_utf8(std::string_view text) {
  return read_utf8(text).was_utf8;
}

BbsText bbs_text_cp437(std::string_view text, BbsTextCharset charset) {
  if (charset == BbsTextCharset::Cp437) return {std::string(text), false};
  const bool high =
      std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  if (!high) return {std::string(text), false};
  BbsText utf8 = read_utf8(text);
  // A lone 82h is malformed UTF-8, so Auto returns the original byte, not what the reader made of
  // it.
  if (charset == BbsTextCharset::Auto && !utf8.was_utf8) return {std::string(text), false};
  utf8.was_utf8 = true;
  return utf8;
}

}  // namespace machine::host
