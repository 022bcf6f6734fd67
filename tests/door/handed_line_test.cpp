// A line the BBS hands over with DOOR32.SYS: the door asks the machine to put it on the
// caller's port, unless the run is local or the port already has the line a setting gave.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "door/door.h"
#include "machine/host/scripted_line.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace door {
namespace {

using machine::LineHandoff;
using machine::LineHandoffRequest;
using machine::host::ScriptedLine;
using machine::rig::default_test_config;
using machine::rig::TestMachine;

class HandedLineTest : public ::testing::Test {
 protected:
  void door32(const std::string& type, int handle = 7) {
    std::ofstream(root_ / "door32.sys", std::ios::binary)
        << type << "\r\n"
        << handle << "\r\n38400\r\nBBS\r\n1\r\nAnn Lee\r\nAnnie\r\n20\r\n30\r\n1\r\n2\r\n";
  }

  struct Outcome {
    int code = -1;
    std::optional<LineHandoffRequest> asked;
    bool port_has_line = false;
    std::string screen;
  };

  // Start-up, the command line and the caller's port; the opener gives a connected line
  // unless told to refuse.
  Outcome run(std::vector<std::string> args, bool refuse = false, bool com1_set = false,
              bool fossil = false) {
    machine::MachineConfig c = default_test_config();
    c.fossil_resident = fossil;
    c.drives[2] = machine::rig::host_path(root_);
    c.arguments = std::move(args);
    Outcome o;
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines{};
    if (com1_set) lines[0] = std::make_unique<ScriptedLine>();
    TestMachine t(c, std::move(lines),
                  [&](const LineHandoffRequest& r) -> std::unique_ptr<machine::LineDevice> {
                    o.asked = r;
                    if (refuse) return nullptr;
                    return std::make_unique<ScriptedLine>();
                  });
    Door d(t.m());
    o.code = t.run([&] {
      d.StartUp();
      d.run.terminal.LocalMode = false;
      d.ExamineArguments();
      d.TakeHandedLine();
      d.caller_port.OpenCallerPort(d.run.caller);
    });
    const int com = d.run.caller.ComPort;
    o.port_has_line = com >= 1 && com <= 4 && t.m().line(com - 1) != nullptr;
    o.screen = t.screen_text();
    return o;
  }

  machine::rig::TempFolder temp_{"natterby-handed"};
  std::filesystem::path root_ = temp_.path();
};

TEST_F(HandedLineTest, TheDescriptorBecomesTheCallersPort) {
  struct Case {
    std::string type;
    std::vector<std::string> more;
    LineHandoff kind;
    int com_index;
    int fd = 7;
    bool fossil = false;
  };
  const std::vector<Case> cases{
      {"2", {}, LineHandoff::TelnetSocket, 0},
      {"1", {}, LineHandoff::SerialDevice, 0},
      {"2", {"/P=2"}, LineHandoff::TelnetSocket, 1},           // a later switch picks the port
      {"2", {"/P=4"}, LineHandoff::TelnetSocket, 3, 7, true},  // the last port there is
      {"2", {}, LineHandoff::TelnetSocket, 0, 65535},  // the highest handle the call carries
  };
  for (const auto& c : cases) {
    door32(c.type, c.fd);
    std::vector<std::string> args{"/D32=C:\\DOOR32.SYS"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const Outcome o = run(args, false, false, c.fossil);
    EXPECT_EQ(o.code, 0) << c.type;
    ASSERT_TRUE(o.asked.has_value()) << c.type;
    EXPECT_EQ(o.asked->kind, c.kind) << c.type;
    EXPECT_EQ(o.asked->com_index, c.com_index) << c.type;
    EXPECT_EQ(o.asked->fd, c.fd) << c.type;
    EXPECT_TRUE(o.port_has_line) << c.type;
  }
}

// The BIOS's port list is read at start-up, before the line is handed over: the line's port
// must be in it already, whichever of the four it is and whoever drives it.
TEST_F(HandedLineTest, EveryPortCanBeHandedALineAndOpened) {
  door32("2");
  for (int com = 1; com <= 4; ++com) {
    for (const bool fossil : {false, true}) {
      const std::string row = "COM" + std::to_string(com) + (fossil ? " FOSSIL" : " UART");
      const Outcome o =
          run({"/D32=C:\\DOOR32.SYS", "/P=" + std::to_string(com)}, false, false, fossil);
      EXPECT_EQ(o.code, 0) << row;
      ASSERT_TRUE(o.asked.has_value()) << row;
      EXPECT_EQ(o.asked->com_index, com - 1) << row;
      EXPECT_TRUE(o.port_has_line) << row;
      EXPECT_EQ(o.screen.find("Failure turning on comport"), std::string::npos) << row;
    }
  }
}

TEST_F(HandedLineTest, NothingIsTakenForALocalCallOrAPortWithASetting) {
  door32("0");
  Outcome o = run({"/D32=C:\\DOOR32.SYS"});
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(o.asked.has_value());

  door32("2");
  EXPECT_FALSE(run({"/D32=C:\\DOOR32.SYS", "/L"}).asked.has_value());
  // NATTERBY_COM1 gave the port its line: the door goes on with that one.
  o = run({"/D32=C:\\DOOR32.SYS"}, false, true);
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(o.asked.has_value());
  EXPECT_TRUE(o.port_has_line);
}

TEST_F(HandedLineTest, ALineThatCannotBeTakenEndsWithOne) {
  door32("2");
  const Outcome o = run({"/D32=C:\\DOOR32.SYS"}, true);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.screen.find("Unable to take the caller's line on handle 7!"), std::string::npos);
  // A port outside COM1-COM4 is not even asked for.
  const Outcome beyond = run({"/D32=C:\\DOOR32.SYS", "/P=9"});
  EXPECT_EQ(beyond.code, 1);
  EXPECT_FALSE(beyond.asked.has_value());
}

}  // namespace
}  // namespace door
