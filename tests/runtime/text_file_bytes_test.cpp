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
  config.drives[2] = root.string();
  config.start_directory = root.string();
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

}  // namespace
}  // namespace runtime
