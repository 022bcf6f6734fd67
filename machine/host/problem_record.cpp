/*
 * Builds the text of problem reports and keeps the record of them within its bound, working on
 * strings alone with no file access. Both line builders pass the text through clean_problem_text,
 * so one problem cannot spread over two lines, which record_with relies on when it drops whole
 * lines.
 */
#include "machine/host/problem_record.h"

namespace machine::host {

// One line of text: controls become '?', and a long text is cut at a character's start.
std::string clean_problem_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(byte < 0x20 || byte == 0x7F ? '?' : c);
  }
  if (out.size() > kRecordTextBytes) {
    // If byte 300 continues a character begun at 299, the cut moves back to 299 and drops that
    // character whole.
    std::size_t cut = kRecordTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

std::string problem_with_node(std::string_view text, std::optional<uint16_t> node) {
  std::string out = node ? "node " + std::to_string(*node) + ": " : std::string();
  out += clean_problem_text(text);
  return out;
}

std::string problem_record_line(std::string_view when, std::string_view program, Problem kind,
                                std::string_view text, std::optional<uint16_t> node) {
  std::string line(when);
  line += ' ';
  line += program;
  line += node ? " node " + std::to_string(*node) : std::string();
  line += kind == Problem::Failure ? ": failure: " : ": warning: ";
  line += clean_problem_text(text);
  return line;
}

std::string record_with(std::string_view record, std::string_view line) {
  std::string out(record);
  // A record cut off mid-line must not run into the new line.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += line;
  out += '\n';
  // Stops at the last line left, so the newest problem stays even if it alone exceeds the bound.
  while (out.size() > kRecordBytes) {
    const std::size_t end = out.find('\n');
    if (end == std::string::npos || end + 1 >= out.size()) break;
    out.erase(0, end + 1);
  }
  return out;
}

}  // namespace machine::host
