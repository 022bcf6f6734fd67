// The sysop's DOS shell key: what each screen shows, the error report, the dump put back.

#include "door/shell_to_dos.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display_rig.h"
#include "machine/scan_codes.h"

namespace display_test {
namespace {

namespace key = machine::key;

constexpr uint8_t kF3 = 0x3D;
const std::string kPleaseWait = "Please wait while Sysop is shelling to dos..";
const std::string kThankYou = "Thank-you for waiting, please continue..   " + std::string(45, ' ');

struct ShellRig {
  explicit ShellRig(std::string comspec)
      : rig(RigOptions{true, {"COMSPEC=" + std::move(comspec)}}), shell(rig.d.shell) {}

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
      for (int column = 10; column <= 47; ++column) {
        block.push_back(static_cast<char>(rig.t.char_at(column, row)));
      }
    }
    return block;
  }
  // A dump is a file of eight hexadecimal digits, the names DOS makes for temporary files.
  [[nodiscard]] bool DumpExists() const {
    for (const auto& entry : std::filesystem::directory_iterator(rig.root())) {
      const std::string name = entry.path().filename().string();
      if (name.size() == 8 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos) {
        return true;
      }
    }
    return false;
  }

  DisplayRig rig;
  door::DosShell& shell;  // the door's own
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
    // The shell keeps a copy of the dump it finds beside it.
    shell.rig.WriteScript("SHELL.EXE",
                          "#!/bin/sh\nfor f in ????????; do case $f in *[!0-9A-F]*) ;; *) cp $f "
                          "dump.out;; esac; done\necho ran >> ran.out\n");
    std::string block;
    shell.rig.Run([&] {
      shell.FillScreen();
      block = shell.Block();
      shell.rig.d.run.terminal.LocalDisplay = watching;
      shell.shell.ShellToDos();
    });
    EXPECT_EQ(ReadText(shell.rig.root() / "ran.out"), "ran\n");
    const std::string dump = ReadText(shell.rig.root() / "dump.out");
    EXPECT_EQ(dump.substr(0, 7), watching ? std::string("\x16\x01\x00\x16\x08\x0a\x0a", 7) : "")
        << watching;
    EXPECT_FALSE(shell.DumpExists()) << watching;
    EXPECT_EQ(shell.rig.Sent(), kPleaseWait + kThankYou + (watching ? block : "")) << watching;
    EXPECT_EQ(shell.rig.t.row_text(5).find("error"), std::string::npos);
  }
}

// Cells a caller's text can leave on the screen, each of which the display viewer would read as
// a command or a code: run a program, delete a file, show a file, set a colour, repeat, clear the
// screen, a line end, and a terminal's escape.
TEST(ShellToDos, TheBlockComesBackCellForCellAndNothingInItRuns) {
  ShellRig shell("C:\\SHELL.EXE");
  shell.rig.WriteScript("SHELL.EXE", "#!/bin/sh\nexit 0\n");
  shell.rig.WriteScript("RUN.EXE", "#!/bin/sh\necho ran > ran.out\n");
  shell.rig.WriteFile("KEEP.TXT", "kept");
  const std::array<std::string, 3> rows{
      std::string("ab\x15\x1d"
                  "C:\\RUN.EXE x\x15\x1a"
                  "C:\\KEEP.TXT \x15\x21KEEP.TXT \x15\x03"),
      std::string("\x16\x01\x4f\x19*\x40\x0c\x0d\x0a\x1b[2J\x07\x08\x00\x7f\x16\x19\x02"
                  "ab\x05 \xff\xb0",
                  26),
      std::string("\x15\x1d"
                  "C:\\RUN.EXE\x0d\x0a\x16\x08\x0d\x0a\x15\x17"
                  "0 end")};
  std::vector<uint8_t> before;
  std::string shown;  // what the caller should see of the block
  shell.rig.Run([&] {
    auto& d = shell.rig.d;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      d.crt.SetTextAttr(static_cast<uint8_t>(0x8A + i * 0x11));  // blinking too
      d.screen.WriteAt(10, static_cast<uint8_t>(10 + i), rows.at(i));
    }
    d.crt.GotoXY(13, 11);  // the cursor and attribute as the dump keeps them
    d.crt.SetTextAttr(0xCE);
    before = d.out.SaveBlock(10, 10, 47, 12).cells;
    for (std::size_t i = 0; i < before.size(); i += 2) {
      const auto c = static_cast<char>(before.at(i));
      shown += static_cast<uint8_t>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    shell.shell.ShellToDos();
    EXPECT_EQ(d.out.SaveBlock(10, 10, 47, 12).cells, before);
    EXPECT_EQ(d.crt.WhereX(), 13);
    EXPECT_EQ(d.crt.WhereY(), 11);
    EXPECT_EQ(d.crt.TextAttr(), 0xCE);
  });
  EXPECT_FALSE(std::filesystem::exists(shell.rig.root() / "ran.out"));
  EXPECT_EQ(ReadText(shell.rig.root() / "KEEP.TXT"), "kept");
  // DOS was asked to run the shell and to delete the dump, and nothing else.
  const auto& actions = shell.rig.t.m().trace().dos_actions;
  ASSERT_EQ(actions.size(), 2U);
  EXPECT_EQ(actions.at(0).kind, machine::DosAction::Kind::Exec);
  EXPECT_EQ(actions.at(0).path, "C:\\SHELL.EXE");
  EXPECT_EQ(actions.at(1).kind, machine::DosAction::Kind::Delete);
  EXPECT_FALSE(shell.DumpExists());
  // The plain caller gets each cell as a character, a control as a blank.
  EXPECT_EQ(shell.rig.Sent(), kPleaseWait + kThankYou + shown);
}

TEST(ShellToDos, WithoutATerminalOnlyTheLocalScreenSaysSo) {
  ShellRig shell("C:\\SHELL.EXE");
  shell.rig.WriteScript("SHELL.EXE", "#!/bin/sh\necho ran > ran.out\n");
  shell.rig.t.console().set_child_terminal(std::nullopt);
  shell.rig.Run([&] {
    shell.FillScreen();
    shell.shell.ShellToDos();
    EXPECT_EQ(shell.rig.d.crt.WhereX(), 5);
    EXPECT_EQ(shell.rig.d.crt.TextAttr(), 0x1E);
  });
  EXPECT_EQ(shell.rig.t.row_text(24).substr(16), door::DosShell::kNoTerminal);
  EXPECT_EQ(shell.rig.t.attr_at(17, 24), 0x0C);
  EXPECT_EQ(shell.rig.Sent(), "");
  EXPECT_EQ(shell.rig.t.console().suspends(), 0);
  EXPECT_TRUE(shell.rig.t.m().trace().dos_actions.empty());
  EXPECT_FALSE(std::filesystem::exists(shell.rig.root() / "ran.out"));
}

// Ctrl-Break at the wait after a failed start ends the program with the dump still on disk: its
// exit step removes it.
TEST(ShellToDos, ADumpIsRemovedOnAWayOutDuringTheShell) {
  ShellRig shell("C:\\COMMAND.COM");
  shell.rig.t.break_at(seconds(2));
  const int code = shell.rig.Run([&] {
    shell.FillScreen();
    shell.shell.ShellToDos();
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(shell.rig.t.row_text(5), "An error occured while shelling.. Dos Error: 2");
  EXPECT_FALSE(shell.DumpExists());
}

}  // namespace
}  // namespace display_test
