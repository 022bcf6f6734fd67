// Direct screen writing and the small utilities.

#include "runtime/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/utilities.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace runtime {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Wires the console, DOS, utilities and screen modules to one test machine, so that the tests can
// check screen memory, the heap, the cursor and files as a program would leave them. A test builds
// the machine first, then Modules, and calls start() at the top of the body it gives to t.run().
// What the screen shows is mostly read after run() has returned, when the program's exit work is
// done too; run() also gives back the exit code.
struct Modules {
  explicit Modules(machine::Machine& m) : crt(m), dos(m), util(dos, crt), screen(crt, util) {}
  // Kept apart from the constructor because it has to happen inside the running program; the
  // console comes up before the screen module that is built on it.
  void start() {
    crt.Start();
    screen.ScreenInit();
  }
  // Members are built in the order declared here: util takes dos and crt, and screen takes crt and
  // util, so each must stand below what it uses.
  ConsoleFacility crt;
  DosCalls dos;
  Utilities util;
  Screen screen;
};

machine::MachineConfig config_with(int rows, machine::VideoAdapter adapter) {
  machine::MachineConfig c = default_test_config();
  c.rows = rows;
  c.adapter = adapter;
  return c;
}

TEST(Screen, AdapterAndSize) {
  struct Case {
    int rows;
    machine::VideoAdapter adapter;
    uint16_t seg;
    uint16_t bytes;
  };
  // The size is rows times 80 columns times 2 bytes for character and attribute: 25 rows give 4000
  // and 50 give 8000.
  for (const Case& c : {Case{25, machine::VideoAdapter::Colour, 0xB800, 4000},
                        Case{50, machine::VideoAdapter::Colour, 0xB800, 8000},
                        Case{25, machine::VideoAdapter::Monochrome, 0xB000, 4000}}) {
    TestMachine t(config_with(c.rows, c.adapter));
    Modules mods(t.m());
    t.run([&] { mods.start(); });
    EXPECT_EQ(mods.screen.VideoSeg(), c.seg);
    EXPECT_EQ(mods.screen.ScreenRows(), c.rows);
    EXPECT_EQ(mods.screen.ScreenBytes(), c.bytes);
  }
}

TEST(Screen, FillCellsAndWriteAtUseTheAttributeAndNeverMoveTheCursor) {
  TestMachine t(config_with(50, machine::VideoAdapter::Colour));
  Modules mods(t.m());
  t.run([&] {
    mods.start();
    mods.crt.GotoXY(5, 7);
    mods.crt.SetTextAttr(0x70);
    // Fills all 80 cells of the bottom row; row 49 keeps attribute 07h below, so nothing scrolled
    // or spilled over.
    mods.screen.FillCells(1, 50, ' ', 80);
    mods.screen.WriteAt(2, 50, "User: Ann");
    mods.screen.WriteAt(70, 50, "");
    // Four cells from column 79 are columns 79 and 80 of row 10, then 1 and 2 of row 11.
    mods.screen.FillCells(79, 10, '#', 4);  // runs on into the next row
    mods.screen.WriteAt(1, 12, "\a\r\n");   // control bytes are characters here
    EXPECT_EQ(mods.crt.WhereX(), 5);
    EXPECT_EQ(mods.crt.WhereY(), 7);
  });
  EXPECT_EQ(t.row_text(50), " User: Ann");
  EXPECT_EQ(t.attr_at(80, 50), 0x70);
  EXPECT_EQ(t.attr_at(1, 49), 0x07);
  EXPECT_EQ(t.row_text(10).substr(78), "##");
  EXPECT_EQ(t.row_text(11), "##");
  EXPECT_EQ(t.char_at(1, 12), 0x07);
  EXPECT_EQ(t.char_at(3, 12), 0x0A);
}

TEST(Screen, SaveAndRestoreTakeTheHeapAndGiveItBack) {
  TestMachine t;
  Modules mods(t.m());
  t.run([&] {
    mods.start();
    mods.crt.Write("before");
    mods.crt.SetTextAttr(0x1E);
    const uint32_t free_before = t.m().heap().mem_avail();
    SavedScreen saved;
    mods.screen.SaveScreen(saved);
    // Saving takes the 4000 bytes of a 25-row screen from the program's heap, and restoring must
    // give back exactly as many.
    EXPECT_EQ(t.m().heap().mem_avail(), free_before - 4000);
    mods.crt.SetTextAttr(0x07);
    mods.crt.ClearWindow();
    mods.crt.Write("during the shell");
    mods.screen.RestoreScreen(saved);
    EXPECT_EQ(t.m().heap().mem_avail(), free_before);
    // "before" is six characters, so the cursor returns to column 7; the attribute returns to the
    // 1Eh that was set before saving.
    EXPECT_EQ(mods.crt.WhereX(), 7);
    EXPECT_EQ(mods.crt.TextAttr(), 0x1E);
  });
  EXPECT_EQ(t.row_text(1), "before");
}

TEST(Screen, SaveWithoutHeapIsRunTimeError203) {
  machine::MachineConfig c = default_test_config();
  c.heap_bytes = 65536;
  TestMachine t(c);
  Modules mods(t.m());
  const int code = t.run([&] {
    mods.start();
    // Takes blocks without freeing them until one of 4096 bytes no longer fits, so the save finds
    // the heap used up. 203 is Turbo Pascal's heap overflow error.
    while (t.m().heap().allocate(4096)) {
    }
    SavedScreen saved;
    mods.screen.SaveScreen(saved);
  });
  EXPECT_EQ(code, 203);
  EXPECT_NE(t.screen_text().find("Runtime error 203"), std::string::npos);
}

TEST(Screen, CursorShapeIsPutBackAtExit) {
  TestMachine t;
  Modules mods(t.m());
  t.run([&] {
    mods.start();
    machine::Regs r;
    // Function 01h of interrupt 10h sets the cursor shape from CX; bit 5 of CH hides the cursor.
    r.ax.set_h(0x01);
    r.cx = 0x2000;  // hidden, as a shelled program may leave it
    t.m().intr(0x10, r);
  });
  // 0040:0060 is where the BIOS keeps the cursor shape. It is read after run(), since the shape is
  // only put back as the program ends.
  EXPECT_EQ(t.m().mem().read16(machine::FarPtr{0x40, 0x60}), 0x0607);
}

TEST(Utilities, UpperCaseAndNumbers) {
  TestMachine t;
  Modules mods(t.m());
  t.run([&] { mods.start(); });
  const Utilities& u = mods.util;
  EXPECT_EQ(u.UpCaseChar(0x61), 0x41);
  // 7Bh follows 'z' and 40h, below, comes just before 'A': both edges must stay as they are.
  EXPECT_EQ(u.UpCaseChar(0x7B), 0x7B);
  EXPECT_EQ(u.UpCaseChar(0x84), 0x8E);
  EXPECT_EQ(u.UpCaseChar(0x40), 0x40);
  EXPECT_EQ(u.UpCaseText("door.sys\x84"), "DOOR.SYS\x8E");
  EXPECT_EQ(ZeroPadNum(7, 2), "07");
  // The width is a minimum: a longer number keeps all its digits.
  EXPECT_EQ(ZeroPadNum(123, 2), "123");
  EXPECT_EQ(NumText(0), "0");
  EXPECT_EQ(NumText(-42), "-42");
}

class UtilitiesFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(root_ / "sounds");
    std::ofstream(root_ / "page.snd") << "TONE 440 100\r\n";
    config_ = default_test_config();
    config_.drives[2] = machine::rig::host_path(root_);
    config_.start_directory = machine::rig::host_path(root_);
  }

  machine::rig::TempFolder temp_{"natterby-util"};
  // Initialised from temp_, so it must stay declared after it.
  std::filesystem::path root_ = temp_.path();
  machine::MachineConfig config_;
};

TEST_F(UtilitiesFiles, ExistsDeleteAndRunProgram) {
  TestMachine t(config_);
  Modules mods(t.m());
  t.run([&] {
    mods.start();
    Utilities& u = mods.util;
    EXPECT_TRUE(u.FileExists("C:\\PAGE.SND"));
    EXPECT_FALSE(u.FileExists("C:\\SOUNDS"));  // a directory is no file
    EXPECT_TRUE(u.DirExists("C:\\SOUNDS"));
    EXPECT_TRUE(u.DirExists("C:\\PAGE.SND"));  // the directory search finds files too
    EXPECT_TRUE(u.DeleteFile("PAGE.SND"));
    EXPECT_FALSE(u.DeleteFile("PAGE.SND"));
    EXPECT_FALSE(u.FileExists("C:\\PAGE.SND"));

    const uint32_t free_before = t.m().heap().mem_avail();
    const uint32_t end_before = t.m().heap().end();
    // DOS tells a missing file (2) from a missing folder (3). Neither failure may keep memory or
    // leave the end of the heap moved.
    EXPECT_EQ(u.RunProgram("C:\\SUCH.EXE", ""), 2);
    EXPECT_EQ(u.RunProgram("C:\\NO\\SUCH.EXE", ""), 3);
    EXPECT_EQ(t.m().heap().mem_avail(), free_before);
    EXPECT_EQ(t.m().heap().end(), end_before);
  });
}

TEST_F(UtilitiesFiles, RunProgramGivesTheChildsReturnCode) {
  std::ofstream(root_ / "child.sh") << "#!/bin/sh\nexit 3\n";
  // The host runs the script only if it is executable. Its exit status 3 is the same number that a
  // missing folder gives above.
  std::filesystem::permissions(root_ / "child.sh", std::filesystem::perms::owner_all);
  TestMachine t(config_);
  Modules mods(t.m());
  t.run([&] {
    mods.start();
    EXPECT_EQ(mods.util.RunProgram("C:\\CHILD.SH", ""), 3);
    EXPECT_EQ(t.console().suspends(), 1);
  });
}

}  // namespace
}  // namespace runtime
