// A text file read from its bytes alone reads line for line as the same file read through DOS:
// the drop-file readers are fuzzed that way.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/dos_calls.h"
#include "runtime/text_file.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace runtime {
namespace {

// Lines and words in turn, then whether the end was reached.
std::vector<std::string> ReadAll(DosTextFile& f) {
  std::vector<std::string> got;
  for (int i = 0; i < 6; ++i) {
    got.push_back(f.ReadLine(79));
    got.push_back(f.ReadWord());
  }
  got.push_back(f.Eof() ? "<end>" : "<more>");
  return got;
}

TEST(TextFileOfBytes, ReadsAsTheSameFileThroughDos) {
  const std::string long_line(300, 'x');
  const std::vector<std::string> contents = {
      "",
      "one\r\ntwo\r\n 42 rest\r\nlast",
      "lf\nonly\n 7 words here\n",
      "cr\rbare\r\r\n\n",
      "before\r\n\x1a after the end mark\r\n",
      "lf\nuntil\x1a\rthe CR after the mark does not count\n",
      long_line + "\r\n" + long_line + "\n" + long_line,
      std::string(127, 'a') + "\r\nb" + std::string(200, ' ') + "9\r\n",
  };
  const machine::rig::TempFolder folder("natterby-text");
  const std::filesystem::path& root = folder.path();
  machine::MachineConfig config = machine::rig::default_test_config();
  config.drives[2] = machine::rig::host_path(root);
  config.start_directory = machine::rig::host_path(root);
  machine::rig::TestMachine t(config);
  for (const std::string& content : contents) {
    std::ofstream(root / "TEXT.TXT", std::ios::binary) << content;
    std::vector<std::string> through_dos;
    t.run([&] {
      DosCalls dos(t.m());
      DosTextFile f(dos);
      ASSERT_EQ(f.Open("C:\\TEXT.TXT"), 0);
      through_dos = ReadAll(f);
    });
    DosTextFile of_bytes(content);
    EXPECT_EQ(ReadAll(of_bytes), through_dos) << content;
    EXPECT_EQ(of_bytes.Rewind(), 0);
    EXPECT_EQ(ReadAll(of_bytes), through_dos) << "after rewinding: " << content;
  }
}

// A word starts after any blanks and controls, keeps its first 32 bytes and takes the rest
// of its line with it; a line keeps as many bytes as its reader asks for.
TEST(TextFileOfBytes, WordsAndLinesKeepToTheirLimits) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> read;  // a word, then a line
  };
  const std::string word40(40, 'w');
  const std::vector<Case> cases{
      {"blanks and controls before a word", " \t\x01 COM1: rest\r\nnext", {"COM1:", "next"}},
      {"a word beyond the limit", word40 + " rest\r\nnext", {word40.substr(0, 32), "next"}},
      {"a word at the limit", word40.substr(0, 32) + "\r\nnext", {word40.substr(0, 32), "next"}},
      {"a line beyond its limit", "9\r\n" + std::string(12, 'x') + "\r\n", {"9", "xxxxxxxxxx"}},
  };
  for (const Case& c : cases) {
    DosTextFile f(c.content);
    const std::string word = f.ReadWord();
    const std::string line = f.ReadLine(10);
    EXPECT_EQ((std::vector<std::string>{word, line}), c.read) << c.name;
  }
}

}  // namespace
}  // namespace runtime
