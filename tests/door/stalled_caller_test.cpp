// A caller who takes no output holds the door where it sends, but never the sysop: F10, F2
// and Ctrl-Break still act, through the door's own UART driver and through the FOSSIL; and
// they go ahead of keys typed before them.

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "machine/host/scripted_line.h"
#include "machine/scan_codes.h"
#include "testing/test_machine.h"

namespace door {
namespace {

using machine::Micros;
using machine::host::ScriptedLine;
using machine::rig::default_test_config;
using machine::rig::TestMachine;
namespace key = machine::key;

constexpr Micros kSecond{1'000'000};
constexpr Micros kHour{3600LL * 1'000'000};

struct KeyCase {
  const char* name;
  bool ctrl_break;
  uint16_t code;
  int exit_code;
  bool hangs_up;
};

TEST(StalledCaller, SysopsKeysActWhileTheDoorWaitsForTheLine) {
  const KeyCase cases[] = {
      {"F10", false, key::kF10, 0, false},
      {"F2", false, key::function_key(2), 0, true},
      {"Ctrl-Break", true, 0, 255, false},
  };
  for (const KeyCase& c : cases) {
    for (const bool fossil : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fossil ? " through the FOSSIL" : " through the UART"));
      auto scripted = std::make_unique<ScriptedLine>();
      ScriptedLine& line = *scripted;
      std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
      lines[0] = std::move(scripted);
      machine::MachineConfig config = default_test_config();
      config.arguments = {"/P=1", "/B=9600", "/T=30"};
      config.fossil_resident = fossil;
      TestMachine t(config, std::move(lines));
      // The caller takes a few bytes of the reason prompt, then nothing for an hour.
      line.stall_output(kHour, 20);
      if (c.ctrl_break) {
        t.break_at(5 * kSecond);
      } else {
        t.key_at(5 * kSecond, c.code);
      }
      Door d(t.m());
      EXPECT_EQ(d.Run(), c.exit_code);
      EXPECT_LT(t.m().now(), 10 * kSecond);  // not held until the caller came back
      std::size_t before_key = 0;
      for (const auto& sent : line.sent()) before_key += sent.at < 5 * kSecond ? 1U : 0U;
      EXPECT_EQ(before_key, 20U);
      bool dtr_dropped = false;
      for (const auto& change : line.signal_changes()) {
        if (change.signal == ScriptedLine::Signal::Dtr && !change.on && change.at >= 5 * kSecond) {
          dtr_dropped = true;
        }
      }
      EXPECT_EQ(dtr_dropped, c.hangs_up);
      // The exit hook ran; Ctrl-Break ends the program as the console's rule says, without.
      if (!c.ctrl_break) {
        EXPECT_EQ(t.row_text(25), "");
      }
    }
  }
}

TEST(StalledCaller, OutputWaitsForTheCallerAndLosesNothing) {
  for (const bool fossil : {false, true}) {
    auto scripted = std::make_unique<ScriptedLine>();
    ScriptedLine& line = *scripted;
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    lines[0] = std::move(scripted);
    machine::MachineConfig config = default_test_config();
    config.arguments = {"/P=1", "/B=9600", "/T=30"};
    config.fossil_resident = fossil;
    TestMachine t(config, std::move(lines));
    line.stall_output(20 * kSecond, 10);
    t.key_at(30 * kSecond, key::kF10);
    Door d(t.m());
    EXPECT_EQ(d.Run(), 0) << fossil;
    const auto& sent = line.sent();
    ASSERT_GT(sent.size(), 10U) << fossil;
    EXPECT_LT(sent.at(9).at, 20 * kSecond) << fossil;
    EXPECT_GE(sent.at(10).at, 20 * kSecond) << fossil;  // held, not dropped
    EXPECT_NE(line.sent_text().find("Please enter reason to page SysOp"), std::string::npos)
        << fossil;
  }
}

TEST(PriorityKeys, F10TypedBehindAPasteEndsTheDoorFirst) {
  machine::MachineConfig config = default_test_config();
  config.arguments = {"/L", "/T=30"};
  TestMachine t(config);
  t.type_at(kSecond, std::string(300, 'x'));
  t.key_at(kSecond, key::kF10);
  Door d(t.m());
  EXPECT_EQ(d.Run(), 0);
  EXPECT_EQ(t.screen_text().find('x'), std::string::npos);
}

}  // namespace
}  // namespace door
