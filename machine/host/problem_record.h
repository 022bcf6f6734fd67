#pragma once
// Where a run's failures and warnings go for the sysop: the system log (syslog(3), so the
// journal has them, under the program's name, with the node), and a short record of the
// latest ones in the sysop folder, which natterby-sysop shows.
//
// The record is one file, owner-only, of at most kRecordBytes: one line each, oldest first,
// "YYYY-MM-DD HH:MM:SS PROGRAM node N: failure: TEXT" (the node left out when unknown). Doors
// of one user write it in turn under a lock; the oldest lines go first when it is full.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/problem_log.h"
#include "machine/settings.h"

namespace machine::host {

inline constexpr const char* kProblemRecordName = "problems.txt";
inline constexpr std::size_t kRecordBytes = 8192;
// The most of one text a line keeps.
inline constexpr std::size_t kRecordTextBytes = 300;

// The log of a run of program_name ("natterby"); its record goes in the sysop folder the
// environment names, made when missing, and is left out when that folder cannot be used
// (system_problem_log.cpp; a host without a system log has a log that keeps nothing).
std::shared_ptr<ProblemLog> make_problem_log(std::string program_name, const EnvLookup& lookup);

// text as one bounded line: controls become '?', and a long text is cut at a character's start.
std::string clean_problem_text(std::string_view text);
// The text the system log gets: "node N: " (when known) and the clean text.
std::string problem_with_node(std::string_view text, std::optional<uint16_t> node);

// One record line for a problem, without its line end: controls in text become '?'.
std::string problem_record_line(std::string_view when, std::string_view program, Problem kind,
                                std::string_view text, std::optional<uint16_t> node);

// The record with line added, the oldest lines dropped so that it fits in kRecordBytes.
std::string record_with(std::string_view record, std::string_view line);

// The record's lines in folder, oldest first; none when it is missing or cannot be read.
std::vector<std::string> read_problem_record(const std::string& folder);

}  // namespace machine::host
