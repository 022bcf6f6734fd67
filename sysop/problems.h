#pragma once
// The doors' recent failures and warnings, as their record in each sysop folder keeps them
// (machine/host/problem_record.h), for the overview's news line and --problems.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace sysop {

// The latest lines of the records in folders, oldest first, at most `most` of them.
std::vector<std::string> recent_problems(const std::vector<std::string>& folders, std::size_t most);

// --problems: prints the recent problems to out, one a line; the exit code.
int print_problems(const std::vector<std::string>& folders, FILE* out);

// The overview's news line for a problem line (code page 437, as the screen shows it).
std::string problem_news(const std::string& line);

}  // namespace sysop
