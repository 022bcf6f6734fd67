// The door's run flow: the usage text, local start-up, and the clean-up on the way out.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/door.h"
#include "machine/scan_codes.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace door {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Builds a simulated machine for each case from a set of door arguments, lets a Door run on it,
// and checks the exit code and what is left on the screen. Keys are queued at machine times before
// the door starts, because Run returns only once the door has ended. Tests that call single steps
// such as StartUp or ExitStep wrap them in the machine's run, which hands back the exit code that
// Run would otherwise return.
machine::MachineConfig with_args(std::vector<std::string> args) {
  machine::MachineConfig c = default_test_config();
  // The usage text prints this path back, so the expected rows of the first test depend on it.
  c.program_path = "C:\\DOORS\\NATTERBY.EXE";
  c.arguments = std::move(args);
  return c;
}

TEST(RunFlow, NoArgumentsShowsTheUsageTextAndEndsWithZero) {
  TestMachine t(with_args({}));
  Door d(t.m());
  EXPECT_EQ(d.Run(), 0);
  const std::vector<std::pair<std::string, uint8_t>> rows{
      {"", 0x07},
      {"Usage: C:\\DOORS\\NATTERBY.EXE /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS", 0x07},
      {"       C:\\DOORS\\NATTERBY.EXE /S=PAGE.SND /D=C:\\PATH\\DORINFO1.DEF", 0x07},
      {"", 0x07},
      {"", 0x07},
      {"", 0x07},
      {"If your BBS can not generate a drop file use:", 0x0E},
      {"/L          - Force local", 0x07},
      {"/P=port     - Users comm port", 0x07},
      {"/B=Baudrate - Users baud rate", 0x07},
      {"/N=Node     - Users current node", 0x07},
      {"/V=Access   - Users access level", 0x07},
      {"/U=Username - Users realname", 0x07},
      {"/A=Alias    - Alias", 0x07},
      {"/T=100      - Timeleft", 0x07},
      {"", 0x07},
      {"Use  /AUTO switch to have Natterby start in chat mode", 0x07},
      {"", 0x07},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Screen rows count from 1, so rows[1], the first usage line, is looked for on row 2. An empty
    // row has its text checked but no attributes, since the column loop never starts.
    const int row = static_cast<int>(i) + 1;
    EXPECT_EQ(t.row_text(row), rows[i].first) << "row " << row;
    for (int col = 1; col <= static_cast<int>(rows[i].first.size()); ++col) {
      ASSERT_EQ(t.attr_at(col, row), rows[i].second) << "row " << row << " column " << col;
    }
  }
  // The two bottom rows were not touched: nothing of the door was drawn yet.
  EXPECT_EQ(t.m().mem().read16(machine::FarPtr{0x40, 0x50}), 0x1100);  // cursor at row 18
}

TEST(RunFlow, ExitStepBlanksTheTwoBottomRowsInAttributeSeven) {
  TestMachine t(with_args({"/L", "/T=30"}));
  Door d(t.m());
  const int code = t.run([&] {
    d.StartUp();
    // A colour other than 0x07, so that the attribute checks below cannot pass on a leftover
    // setting.
    d.crt.SetTextAttr(0x70);
    // 160 cells are two full rows of 80, from column 1 of row 24 to column 80 of row 25.
    d.screen.FillCells(1, 24, 'x', 160);
    d.ExitStep();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t.row_text(24), "");
  EXPECT_EQ(t.row_text(25), "");
  EXPECT_EQ(t.attr_at(80, 25), 0x07);
  EXPECT_EQ(t.attr_at(1, 24), 0x07);
}

TEST(RunFlow, TimeExpiryAfterTheExitHookIsInstalledBlanksTheBottomRows) {
  TestMachine t(with_args({"/L"}));
  Door d(t.m());
  const int code = t.run([&] {
    d.StartUp();
    d.ExamineArguments();
    // The hook must be in place before CheckDeadline, which ends the program; nothing else in this
    // test calls ExitStep.
    d.time.SetExitHook([&] { d.ExitStep(); });
    d.crt.SetTextAttr(0x70);
    d.screen.FillCells(1, 24, 'x', 160);
    d.time.CheckDeadline();  // no /T=: the zero deadline has passed
  });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(t.row_text(24), "");
  EXPECT_EQ(t.row_text(25), "");
}

TEST(RunFlow, LocalRunEndsWithZero) {
  TestMachine t(with_args({"/L", "/T=30"}));
  t.type_at(machine::Micros{1'000'000}, "\r");
  t.type_at(machine::Micros{2'000'000}, "\r");
  Door d(t.m());
  EXPECT_EQ(d.Run(), 0);
  EXPECT_NE(t.screen_text().find("Returning to BBS.."), std::string::npos);
}

}  // namespace
}  // namespace door

namespace door {
namespace {

TEST(RunFlow, HotKeysEndTheDoorFromTheReasonPrompt) {
  for (const uint16_t key : {machine::key::kF10, machine::key::function_key(2)}) {
    // A fresh machine and door for each key, since the key ends the run.
    TestMachine t(with_args({"/L", "/T=30"}));
    t.key_at(machine::Micros{1'000'000}, key);
    Door d(t.m());
    EXPECT_EQ(d.Run(), 0);
    // Only the two bottom rows are blanked on the way out, which is why the prompt can still be
    // found afterwards.
    EXPECT_EQ(t.row_text(24), "");
    EXPECT_EQ(t.row_text(25), "");
    // The prompt was still up when the key came.
    EXPECT_NE(t.screen_text().find("Please enter reason to page SysOp"), std::string::npos);
  }
}

TEST(RunFlow, PgUpAtThePromptGivesTheCallerFiveMinutesMore) {
  TestMachine t(with_args({"/L", "/T=1"}));
  t.key_at(machine::Micros{1'000'000}, machine::key::kPgUp);
  t.key_at(machine::Micros{2'000'000}, machine::key::kF10);
  Door d(t.m());
  EXPECT_EQ(d.Run(), 0);
  // One minute plus five is 360 seconds, less the roughly two that pass before F10, so about 358
  // remain. Without PgUp it would be under 60.
  EXPECT_GT(d.time.SecondsLeft(), 5 * 60);
}

TEST(RunFlow, TimeRunningOutAtThePromptEndsWithFour) {
  // No key is queued, so only the deadline can end this run.
  TestMachine t(with_args({"/L", "/T=1"}));
  Door d(t.m());
  EXPECT_EQ(d.Run(), 4);
  EXPECT_NE(t.screen_text().find("Your time has expired here!"), std::string::npos);
  EXPECT_EQ(t.row_text(25), "");
  // The check runs on every 256th key wait, so the end comes within a minute of the time.
  EXPECT_LT(t.m().now(), machine::Micros{(60 + 60) * 1'000'000LL});
}

}  // namespace
}  // namespace door

namespace door {
namespace {

TEST(RunFlow, F3ShellsOutFromTheReasonPromptAndComesBack) {
  const machine::rig::TempFolder folder("natterby-shell");
  const std::filesystem::path& root = folder.path();
  std::ofstream(root / "shell.sh") << "#!/bin/sh\nexit 0\n";
  // The script needs the execute bit to be started as a program.
  std::filesystem::permissions(root / "shell.sh", std::filesystem::perms::owner_all);
  machine::MachineConfig c = with_args({"/L", "/T=30"});
  // Index 2 is drive C, so C:\SHELL.SH in COMSPEC leads to shell.sh in the temporary folder.
  c.drives[2] = machine::rig::host_path(root);
  c.start_directory = machine::rig::host_path(root);
  c.environment.push_back("COMSPEC=C:\\SHELL.SH");
  TestMachine t(c);
  t.key_at(machine::Micros{1'000'000}, machine::key::function_key(3));
  // Typed two seconds after F3, so that the keys are left for the prompt once the shell has ended.
  t.type_at(machine::Micros{3'000'000}, "ok");
  t.key_at(machine::Micros{4'000'000}, machine::key::kF10);
  Door d(t.m());
  EXPECT_EQ(d.Run(), 0);
  EXPECT_EQ(t.console().suspends(), 1);         // the terminal went to the shell
  // Skips the first column and compares columns 2 and 3.
  EXPECT_EQ(t.row_text(9).substr(1, 2), "ok");  // and the prompt took keys again
  // The dump was put back and deleted: only the shell is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace door
