// Reading CONFIG.RA through the RA variable.

#include "caller/ra_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace caller {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Puts CONFIG.RA files into a temporary folder that serves as drive C:, runs the reader on a test
// machine with or without the RA variable, and checks the exit code, the strings read and the
// screen. A fixture test places its file with write_config, unless the file is meant to be
// missing, and then calls read_with, which builds a fresh machine and copies the results out
// before that machine goes away. A plain test checks RecordOf on bytes alone, with no machine.
class RaConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(root_ / "ra"); }

  // Both strings are stored as a length byte followed by the characters, so "Ten chars!" becomes
  // the byte 10 and ten characters. Each replace swaps equal lengths, so the file keeps exactly
  // the size asked for, provided that size reaches past both strings.
  void write_config(const std::filesystem::path& where, std::size_t size) {
    std::string bytes(size, '\0');
    const std::string title = "Ten chars!";
    const std::string sysop = "PAT MCGEE";
    bytes[RaConfig::kTitleOffset] = static_cast<char>(title.size());
    bytes.replace(RaConfig::kTitleOffset + 1, title.size(), title);
    bytes[RaConfig::kSysopNameOffset] = static_cast<char>(sysop.size());
    bytes.replace(RaConfig::kSysopNameOffset + 1, sysop.size(), sysop);
    std::ofstream(where, std::ios::binary) << bytes;
  }

  struct Outcome {
    int code = -1;
    std::string title;
    std::string sysop;
    std::string screen;
  };

  Outcome read_with(std::optional<std::string> ra) {
    machine::MachineConfig c = default_test_config();
    c.drives[2] = machine::rig::host_path(root_);
    c.start_directory = machine::rig::host_path(root_);
    // With nullopt the environment gets no RA entry at all, which is not the same as an entry with
    // an empty value.
    if (ra) c.environment.push_back("RA=" + *ra);
    TestMachine t(c);
    runtime::ConsoleFacility crt(t.m());
    runtime::DosCalls dos(t.m());
    RaConfig config(dos, crt);
    Outcome o;
    o.code = t.run([&] {
      crt.Start();
      config.ReadRaConfig();
    });
    o.title = config.Title();
    o.sysop = config.SysopName();
    o.screen = t.screen_text();
    return o;
  }

  machine::rig::TempFolder temp_{"natterby-ra"};
  // Initialised from temp_, so it must stay declared after it.
  std::filesystem::path root_ = temp_.path();
};

TEST_F(RaConfigTest, PathWithAndWithoutTrailingBackslash) {
  write_config(root_ / "ra" / "config.ra", RaConfig::kRecordSize);
  for (const char* ra : {"C:\\RA", "C:\\RA\\", "c:\\ra"}) {
    const Outcome o = read_with(std::string(ra));
    EXPECT_EQ(o.code, 0) << ra;
    EXPECT_EQ(o.title, "Ten chars!") << ra;
    EXPECT_EQ(o.sysop, "PAT MCGEE") << ra;
  }
}

TEST_F(RaConfigTest, UnsetVariableReadsTheRootOfTheCurrentDrive) {
  write_config(root_ / "CONFIG.RA", RaConfig::kRecordSize + 500);
  const Outcome o = read_with(std::nullopt);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.title, "Ten chars!");
}

TEST_F(RaConfigTest, MissingFileTellsHowToSetTheVariable) {
  const Outcome o = read_with(std::nullopt);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.screen.find(" Error Reading \\CONFIG.RA\n"
                          " Is the RA enviroment variable set?\n"
                          " ie: SET RA=C:\\RA"),
            std::string::npos)
      << o.screen;
}

// The record read from bytes alone: a whole record and no less, whatever follows it.
TEST(RaConfigRecord, AWholeRecordAndNoLess) {
  for (const std::size_t size : {std::size_t{0}, RaConfig::kRecordSize - 1, RaConfig::kRecordSize,
                                 RaConfig::kRecordSize + 9}) {
    std::vector<uint8_t> bytes(size);
    // The values wrap at 256 (index 37 gives 259, stored as 3) and repeat only every 256 bytes, so
    // a record copied from a slightly wrong offset would not match.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const auto record = RaConfig::RecordOf(bytes);
    ASSERT_EQ(record.has_value(), size >= RaConfig::kRecordSize) << size;
    if (record) {
      EXPECT_TRUE(std::equal(record->begin(), record->end(), bytes.begin())) << size;
    }
  }
}

TEST_F(RaConfigTest, ShortFileIsARunTimeError) {
  // One byte short is enough to fail: the file is found, so the run ends with code 100 and not
  // with the code 1 of a missing file.
  write_config(root_ / "ra" / "CONFIG.RA", RaConfig::kRecordSize - 1);
  const Outcome o = read_with(std::string("C:\\RA"));
  EXPECT_EQ(o.code, 100);
  EXPECT_NE(o.screen.find("Runtime error 100 at"), std::string::npos);
}

}  // namespace
}  // namespace caller
