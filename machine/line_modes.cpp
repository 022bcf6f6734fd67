/*
 * Answers questions about COM line kinds from the constant table kLineModes and turns the same
 * rows into Markdown. A compile-time check ties the table's order to the enum, which lets
 * line_mode index it directly; line_uses_stdio builds on that lookup. The two text functions walk
 * the rows in table order, so reordering or editing a row changes the documentation too.
 */
#include "machine/line_modes.h"

#include <string_view>

#include "machine/settings.h"

namespace machine {
namespace {

// Rows are looked up by kind: each row sits at its kind's place less one.
constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < kLineModes.size(); ++i) {
    if (static_cast<std::size_t>(kLineModes.at(i).kind) != i + 1) return false;
  }
  return true;
}
static_assert(rows_in_kind_order(), "kLineModes: one row per LineKind, in the enum's order");

// Words joined as prose: "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words.at(i);
  }
  return text;
}

// text wrapped at width columns, the first line after first, the rest after rest.
std::string wrapped(std::string_view text, std::string_view first, std::string_view rest,
                    std::size_t width) {
  std::string out;
  std::string line(first);
  std::size_t at = 0;
  while (at < text.size()) {
    // After the last word find gives npos; min turns it into the text's end, and at then passes
    // the size and ends the loop.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    const bool line_empty = line.size() == (out.empty() ? first.size() : rest.size());
    // The 1 is the joining space. A word longer than width is never split and overruns its line.
    if (!line_empty && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = std::string(rest);
    } else if (!line_empty) {
      line += ' ';
    }
    line += word;
    at = end + 1;
  }
  return out + line + "\n";
}

}  // namespace

const LineMode* line_mode(LineKind kind) {
  if (kind == LineKind::None) return nullptr;
  // None has no row, hence the less one: TcpListen (1) is row 0, Serial (5) row 4.
  return &kLineModes.at(static_cast<std::size_t>(kind) - 1);
}

bool line_uses_stdio(const ComLine& line) {
  const LineMode* mode = line_mode(line.kind);
  if (mode == nullptr) return false;
  switch (mode->descriptors) {
    case LineDescriptors::Own:
      return false;
    case LineDescriptors::Stdio:
      return true;
    case LineDescriptors::Handed:
      // A handed descriptor counts when it is 0, 1 or 2, so standard error is included.
      return line.fd >= 0 && line.fd <= 2;
  }
  return false;
}

std::string line_setting_forms() {
  std::vector<std::string> forms{"`none` (port present, nothing attached)", "`absent`"};
  std::vector<std::string> with_protocol;
  for (const LineMode& mode : kLineModes) {
    forms.emplace_back(mode.forms);
    // Tests that a default exists, not its value: stdio, whose default is false, is listed;
    // serial, with none, is left out.
    if (mode.telnet) with_protocol.push_back(std::string("`") + mode.word + "`");
  }
  std::string text;
  for (const std::string& form : forms) text += (text.empty() ? "" : ", ") + form;
  return text + "; the " + joined(with_protocol) +
         " forms may end in `,raw` or `,telnet`, and any line in `,utf8` or `,cp437`";
}

std::string line_modes_readme_list() {
  std::string text;
  for (const LineMode& mode : kLineModes) text += wrapped(mode.help, "- ", "  ", 96);
  return text;
}

}  // namespace machine
