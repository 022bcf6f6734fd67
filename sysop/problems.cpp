#include "sysop/problems.h"

#include <algorithm>

#include "machine/host/bbs_text.h"
#include "machine/host/problem_record.h"

namespace sysop {

std::vector<std::string> recent_problems(const std::vector<std::string>& folders,
                                         std::size_t most) {
  std::vector<std::string> lines;
  for (const std::string& folder : folders) {
    for (std::string& line : machine::host::read_problem_record(folder)) {
      lines.push_back(std::move(line));
    }
  }
  // Each line starts with its local date and time: in order as text, oldest first.
  std::stable_sort(lines.begin(), lines.end());
  if (lines.size() > most) lines.erase(lines.begin(), lines.end() - static_cast<long>(most));
  return lines;
}

int print_problems(const std::vector<std::string>& folders, FILE* out) {
  for (const std::string& line : recent_problems(folders, 1000)) {
    std::fprintf(out, "%s\n", line.c_str());
  }
  return 0;
}

std::string problem_news(const std::string& line) {
  // "YYYY-MM-DD HH:MM:SS " first: the time of day is enough on a line this short.
  constexpr std::size_t kStamp = 20;
  const bool stamped = line.size() > kStamp && line[10] == ' ' && line[kStamp - 1] == ' ';
  const std::string news = stamped ? "Problem at " + line.substr(11, 5) + ": " + line.substr(kStamp)
                                   : "Problem: " + line;
  return machine::host::bbs_text_cp437(news, machine::BbsTextCharset::Utf8).cp437;
}

}  // namespace sysop
