/*
 * Formats a problem as one line of text, appends lines to a record of limited size and reads a
 * record back from a folder. The first two steps work on strings alone; only the read touches the
 * disk.
 */
#include "machine/host/problem_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace machine::host {
namespace {

TEST(ProblemRecord, ALineIsOneLineOfBoundedTextWithTheNodeWhenKnown) {
  EXPECT_EQ(problem_record_line("2026-12-23 21:18:58", "natterby", Problem::Failure,
                                "Unable to open X!", 3),
            "2026-12-23 21:18:58 natterby node 3: failure: Unable to open X!");
  // Each control byte becomes one '?', so the escape sequence loses its ESC but keeps "[2J" as
  // plain text.
  EXPECT_EQ(problem_record_line("t", "!chirp", Problem::Warning, "a\nb\x1b[2Jc\x7f", std::nullopt),
            "t !chirp: warning: a?b?[2Jc?");
  // A long text is cut where a character starts, never inside one.
  std::string long_text(kRecordTextBytes - 1, 'x');
  // The two bytes of 'é' straddle the limit, so the whole character is dropped and the line ends
  // in x's.
  long_text += "é and more";
  const std::string line = problem_record_line("t", "p", Problem::Failure, long_text, 1);
  EXPECT_EQ(line.substr(line.size() - 3), "xxx");
}

TEST(ProblemRecord, TheOldestLinesGoWhenTheRecordIsFull) {
  std::string record;
  for (int i = 0; i < 2000; ++i) record = record_with(record, "line " + std::to_string(i));
  EXPECT_LE(record.size(), kRecordBytes);
  EXPECT_EQ(record.substr(record.size() - 10), "line 1999\n");
  EXPECT_EQ(record.find("line 0\n"), std::string::npos);
  // An unfinished last line is closed first, so the new one never runs on from it.
  EXPECT_EQ(record_with("half", "next"), "half\nnext\n");
}

TEST(ProblemRecord, AReadLeavesALinkAlone) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("problem-record-" + std::to_string(::getpid()));
  std::filesystem::create_directory(folder);
  const std::filesystem::path elsewhere = folder / "elsewhere.txt";
  std::ofstream(elsewhere) << "not the record\n";
  std::filesystem::create_symlink(elsewhere, folder / kProblemRecordName);
  EXPECT_TRUE(read_problem_record(folder.string()).empty());
  // The link must go first, or the write below would follow it into elsewhere.txt.
  std::filesystem::remove(folder / kProblemRecordName);
  std::ofstream(folder / kProblemRecordName) << "one\n\ntwo\n";
  EXPECT_EQ(read_problem_record(folder.string()), (std::vector<std::string>{"one", "two"}));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace machine::host
