// The sysop's DOS shell key: what each screen shows, the error report, the dump put back.

#include "door/shell_to_dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "display_rig.h"
#include "machine/bios/scan_codes.h"

namespace display_test {
namespace {

namespace key = machine::bios::key;

constexpr uint8_t kF3 = 0x3D;
const std::string kPleaseWait = "Please wait while Sysop is shelling to dos..";
const std::string kThankYou = "Thank-you for waiting, please continue..   " + std::string(45, ' ');

struct ShellRig {
  explicit ShellRig(std::string comspec)
      : rig(RigOptions{true, {"COMSPEC=" + std::move(comspec)}}),
        shell(rig.d.crt, rig.d.screen, rig.d.dos, rig.d.util, rig.d.out, rig.d.terminal,
              rig.display) {}

  // Text on the local screen, the dumped block included; the cursor ends at (5, 8).
  void FillScreen() {
    for (int row = 9; row <= 13; ++row) {
      rig.d.crt.GotoXY(1, row);
      rig.d.crt.SetTextAttr(static_cast<uint8_t>(0x10 + row));
      rig.d.crt.Write("row " + std::to_string(row) + " " +
                      std::string(60, static_cast<char>('a' + row)));
    }
    rig.d.crt.GotoXY(5, 8);
    rig.d.crt.SetTextAttr(0x1E);
  }
  [[nodiscard]] std::string Block() const {
    std::string block;
    for (int row = 10; row <= 12; ++row) {
      for (int column = 10; column <= 47; ++column)
        block.push_back(static_cast<char>(rig.t.char_at(column, row)));
    }
    return block;
  }
  [[nodiscard]] bool DumpExists() const { return std::filesystem::exists(rig.root() / "ds.tmp"); }

  DisplayRig rig;
  door::DosShell shell;
};

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ShellToDos, FailedStartIsReportedLocallyUntilAKey) {
  struct Case {
    const char* what;
    bool missing;  // COMSPEC names a missing file, or a shell that ends with code 3
    std::string error;
  };
  for (const Case& c : {Case{"missing", true, "2"}, Case{"exit code", false, "3"}}) {
    ShellRig shell(c.missing ? "C:\\COMMAND.COM" : "C:\\SHELL.EXE");
    shell.rig.WriteScript("SHELL.EXE", "#!/bin/sh\nexit 3\n");
    shell.rig.t.key_at(seconds(1), key::function_key(3));  // no key for the error wait
    shell.rig.Run([&] {
      shell.FillScreen();
      shell.rig.d.in.AddHotKey(kF3, [&] { shell.shell.ShellToDos(); });
      shell.rig.d.in.GetKey();
    });
    // The run ended waiting for the key, with the local screen as the shell left it.
    EXPECT_TRUE(shell.rig.t.m().script_exhausted()) << c.what;
    const std::string heap_line = shell.rig.t.row_text(1);
    EXPECT_EQ(heap_line.substr(0, 25), "Current free heap space: ") << c.what;
    EXPECT_GT(std::stoul(heap_line.substr(25)), 300'000UL) << c.what;
    EXPECT_EQ(shell.rig.t.attr_at(1, 1), 10) << c.what;
    EXPECT_EQ(shell.rig.t.row_text(2),
              "Freeing unused heap space, and running command interpreter...");
    EXPECT_EQ(shell.rig.t.attr_at(1, 2), 7);
    EXPECT_EQ(shell.rig.t.row_text(3), "Type EXIT to return");
    EXPECT_EQ(shell.rig.t.row_text(4), "");
    EXPECT_EQ(shell.rig.t.row_text(5), "An error occured while shelling.. Dos Error: " + c.error);
    EXPECT_EQ(shell.rig.t.attr_at(1, 5), 12) << c.what;
    EXPECT_EQ(shell.rig.t.row_text(10), "") << c.what;
    EXPECT_EQ(shell.rig.Sent(), kPleaseWait) << c.what;
  }
}

TEST(ShellToDos, AKeyAfterTheErrorPutsBothScreensBack) {
  ShellRig shell("C:\\COMMAND.COM");
  shell.rig.t.key_at(seconds(1), key::function_key(3));
  shell.rig.t.key_at(seconds(2), key::function_key(9));  // an extended key, taken whole
  shell.rig.caller_line->add_bytes(seconds(3), "z");
  std::string block;
  std::string before;
  shell.rig.Run([&] {
    shell.FillScreen();
    block = shell.Block();
    before = shell.rig.t.row_text(11);
    shell.rig.d.in.AddHotKey(kF3, [&] { shell.shell.ShellToDos(); });
    // The wait that F3 interrupted goes on, and the key after the error is not its key.
    EXPECT_EQ(shell.rig.d.in.GetKey(), 'z');
    EXPECT_EQ(shell.rig.d.crt.WhereX(), 5);
    EXPECT_EQ(shell.rig.d.crt.WhereY(), 8);
    EXPECT_EQ(shell.rig.d.crt.TextAttr(), 0x1E);
    EXPECT_EQ(shell.rig.d.crt.Window().bottom, 25);
  });
  EXPECT_EQ(shell.rig.t.row_text(1), "");
  EXPECT_EQ(shell.rig.t.row_text(11), before);
  EXPECT_EQ(shell.rig.t.attr_at(10, 11), 0x1B);
  EXPECT_EQ(shell.rig.t.row_text(24), "");
  // The caller saw the two lines and the block played back, nothing of the sysop's screen.
  EXPECT_EQ(shell.rig.Sent(), kPleaseWait + kThankYou + block);
  EXPECT_FALSE(shell.DumpExists());
}

TEST(ShellToDos, DumpOnlyWhileTheSysopWatches) {
  for (const bool watching : {true, false}) {
    ShellRig shell("C:\\SHELL.EXE");
    // The shell notes whether the dump is there while it runs.
    shell.rig.WriteScript(
        "SHELL.EXE", "#!/bin/sh\n[ -e ds.tmp ] && echo dump >> seen.txt\necho ran >> seen.txt\n");
    std::string block;
    shell.rig.Run([&] {
      shell.FillScreen();
      block = shell.Block();
      shell.rig.d.terminal.LocalDisplay = watching;
      shell.shell.ShellToDos();
    });
    EXPECT_EQ(ReadText(shell.rig.root() / "seen.txt"), watching ? "dump\nran\n" : "ran\n");
    EXPECT_FALSE(shell.DumpExists()) << watching;
    EXPECT_EQ(shell.rig.Sent(), kPleaseWait + kThankYou + (watching ? block : "")) << watching;
    EXPECT_EQ(shell.rig.t.row_text(5).find("error"), std::string::npos);
  }
}

}  // namespace
}  // namespace display_test
