// The host link: what a program tells the machine of its call reaches the host's watchers.

#include "runtime/host_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "machine/host/scripted_line.h"
#include "machine/host/utf8_line.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using rig::TestMachine;

// Checks the host link on interrupt 2Fh from both ends: raw register calls test how it answers,
// and calls through runtime::HostLink test what the machine's console receives. Each logged entry
// holds an event with a copy of the status as it then stood, so values told earlier are still
// there in later entries. The tests look entries up by position, which makes the order and number
// of calls before them matter. A refused call comes back with carry set.
TEST(HostLink, AnswersItsInstallationCheckAndNothingElseOnItsId) {
  TestMachine t;
  Regs r;
  r.ax = 0xD300;
  t.m().intr(0x2F, r);
  EXPECT_EQ(r.ax.l(), 0xFF);
  EXPECT_EQ(r.bx, 0x0100);
  EXPECT_EQ(r.cx, 0x4E42);
  EXPECT_FALSE(r.carry());

  Regs unknown;
  // F0h is a function under the link's own id D3h, so it must be refused with carry and AX = 1,
  // not handed back untouched like a foreign id.
  unknown.ax = 0xD3F0;
  t.m().intr(0x2F, unknown);
  EXPECT_TRUE(unknown.carry());
  EXPECT_EQ(unknown.ax, 1);

  // Another multiplex id is not the link's: it comes back as it went.
  Regs other;
  other.ax = 0xD200;
  t.m().intr(0x2F, other);
  EXPECT_EQ(other.ax, 0xD200);
}

TEST(HostLink, TellsTheConsoleTheCallerThePhaseAndThePage) {
  TestMachine t;
  runtime::HostLink link(t.m());
  ASSERT_TRUE(link.Present());
  link.SetText(DoorTextField::UserName, "Ann Lee");
  link.SetText(DoorTextField::Alias, "Annie");
  // The arguments are node, baud, access level and whether the caller is local, as the checks on
  // the paging entry read them back.
  link.SetCaller(3, 115200, 250, false);
  link.SetTimeLeft(600);
  link.SetPhase(DoorPhase::ReasonPrompt);
  link.PageStarted("help with \x81ploads");  // code page 437 as it stands
  link.PageEnded(machine::PageOutcome::AnsweredSplitChat);

  const auto& log = t.console().status_log();
  // Seven reporting calls leave eight entries, so calls and entries do not pair one to one; the
  // page's start and end are the last two, at 6 and 7.
  ASSERT_EQ(log.size(), 8U);
  const DoorStatus& paging = log.at(6).status;
  EXPECT_EQ(log.at(6).event, DoorEvent::PageStarted);
  // The last phase set was ReasonPrompt: starting the page moves the phase to Paging by itself.
  EXPECT_EQ(paging.phase, DoorPhase::Paging);
  EXPECT_EQ(paging.user_name, "Ann Lee");
  EXPECT_EQ(paging.alias, "Annie");
  EXPECT_EQ(paging.page_reason, "help with \x81ploads");
  EXPECT_EQ(paging.node, 3);
  EXPECT_EQ(paging.baud, 115200);
  EXPECT_EQ(paging.access_level, 250);
  EXPECT_FALSE(paging.local);
  ASSERT_TRUE(paging.deadline.has_value());
  // The time left is kept as a moment on the machine's clock: 600 seconds are 600e6 microseconds,
  // with one second allowed for time that passes between the calls.
  EXPECT_NEAR(static_cast<double>((*paging.deadline - t.m().now()).count()), 600e6, 1e6);
  EXPECT_TRUE(paging.page_ringing);
  ASSERT_TRUE(paging.page_started.has_value());
  EXPECT_LE(*paging.page_started, t.m().now());
  EXPECT_EQ(log.at(7).event, DoorEvent::PageEnded);
  EXPECT_FALSE(log.at(7).status.page_ringing);
  EXPECT_EQ(log.at(7).status.page_outcome, machine::PageOutcome::AnsweredSplitChat);
  EXPECT_GT(log.at(7).status.revision, log.at(6).status.revision);
}

TEST(HostLink, ABadPhaseOrFieldIsRefused) {
  TestMachine t;
  for (const uint16_t ax : {uint16_t{0xD301}, uint16_t{0xD302}, uint16_t{0xD306}}) {
    Regs r;
    r.ax = ax;
    r.bx = 0x0077;
    t.m().intr(0x2F, r);
    EXPECT_TRUE(r.carry()) << std::hex << ax;
  }
  // A refused call must leave no entry at all, or watchers would see a status that was never
  // accepted.
  EXPECT_TRUE(t.console().status_log().empty());
}

TEST(HostLink, SaysWhetherAProgramGetsTheSysopsTerminal) {
  for (const bool terminal : {true, false}) {
    TestMachine t;
    if (!terminal) t.console().set_child_terminal(std::nullopt);
    runtime::HostLink link(t.m());
    EXPECT_EQ(link.ChildGetsTerminal(), terminal);
    Regs r;
    r.ax = 0xD307;
    // FFFEh is neither of the two answers, so a call that left BX alone would fail the check
    // below.
    r.bx = 0xFFFE;
    t.m().intr(0x2F, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.bx, terminal ? 1 : 0);
  }
}

TEST(HostLink, AHandedOverLineNeedsAHostThatTakesOne) {
  // The test machine opens no host lines: the call fails and the port stays as it was.
  TestMachine t;
  runtime::HostLink link(t.m());
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  EXPECT_NE(link.HandOverLine(1, LineHandoff::TelnetSocket, static_cast<uint16_t>(fds[0])), 0);
  EXPECT_EQ(t.m().line(0), nullptr);
  EXPECT_NE(link.HandOverLine(5, LineHandoff::TelnetSocket, static_cast<uint16_t>(fds[0])), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Function 09h: a finished line of chat, with the side that typed it.
TEST(HostLink, TellsTheWatchersEachFinishedLineOfChat) {
  TestMachine t;
  runtime::HostLink link(t.m());
  link.ChatLineFinished(ChatSide::Caller, "caf\x82");
  link.ChatLineFinished(ChatSide::Sysop, "hi");
  const auto& log = t.console().status_log();
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].event, DoorEvent::ChatLine);
  EXPECT_EQ(log[0].status.chat_side, ChatSide::Caller);
  EXPECT_EQ(log[0].status.chat_line, "caf\x82");
  EXPECT_EQ(log[1].status.chat_side, ChatSide::Sysop);
  EXPECT_EQ(log[1].status.at.hour, 10);  // the machine's local time of the line
  Regs bad;
  bad.ax = 0xD309;
  bad.bx = 2;
  t.m().intr(0x2F, bad);
  EXPECT_TRUE(bad.carry());
}

// Function 0Ah: which character set the caller on a port has.
TEST(HostLink, TellsWhetherAPortsCallerSpeaksUtf8) {
  std::array<std::unique_ptr<LineDevice>, 4> lines{};
  // The Utf8Line around the device is what makes the answer yes; port 2 has the same kind of
  // device without it. Slots 2 and 3 stay null.
  lines[0] = std::make_unique<host::Utf8Line>(std::make_unique<host::ScriptedLine>());
  lines[1] = std::make_unique<host::ScriptedLine>();
  TestMachine t(rig::default_test_config(), std::move(lines));
  runtime::HostLink link(t.m());
  EXPECT_TRUE(link.LineSpeaksUtf8(1));
  EXPECT_FALSE(link.LineSpeaksUtf8(2));
  EXPECT_FALSE(link.LineSpeaksUtf8(3));  // nothing attached
  EXPECT_FALSE(link.LineSpeaksUtf8(5));
}

}  // namespace
}  // namespace machine
