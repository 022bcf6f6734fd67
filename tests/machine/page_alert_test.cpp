// The page alert command: started when a page starts, with the page in its environment, none
// of the door's descriptors, never holding the door up, and ended when its time is up.

#include "machine/host/page_alert.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/temp_folder.h"

namespace machine::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Runs a small shell script as the alert command and judges it by the files it leaves in a
// temporary folder. A page status goes to the alert object with an event, the script records its
// environment and process id, and the test polls for the id file before reading either. The
// environment list is also checked by itself, without starting a process.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The condition is asked once more after the limit, so one that came true during the last sleep
// still counts.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = steady_clock::now() + limit;
  while (steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

DoorStatus a_page() {
  DoorStatus s;
  s.phase = DoorPhase::Paging;
  s.node = 4;
  s.user_name = "Ann Lee";
  s.alias = "Annie";
  // Byte 81h is u-umlaut in code page 437, and the tests expect it as a Unicode character in the
  // environment. The shell characters after it must arrive unchanged.
  s.page_reason = "\x81ploads; rm -rf / $(reboot)";  // a caller's text is data
  return s;
}

class PageAlertTest : public ::testing::Test {
 protected:
  // A stand-in for the sysop's program: writes its environment and process id, then waits.
  std::vector<std::string> recorder(int sleep_seconds) {
    const fs::path script = dir_ / "record.sh";
    // The environment is written before the process id, so a filled pid file means that env is
    // complete. The exec keeps the shell's process id, which makes the recorded number that of the
    // sleeping program.
    std::ofstream(script) << "#!/bin/sh\nenv > '" << (dir_ / "env").string() << "'\necho $$ > '"
                          << (dir_ / "pid").string() << "'\nexec sleep " << sleep_seconds << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return {script.string(), "one-argument"};
  }

  rig::TempFolder temp_{"natterby-alert"};
  fs::path dir_ = temp_.path();
};

TEST_F(PageAlertTest, ThePageIsInTheEnvironmentAndNothingElseChanges) {
  // The old NATTERBY_REASON is dropped, not left beside the new one, and the other entries keep
  // their order ahead of the added ones.
  const auto env =
      page_alert_environment({"PATH=/bin", "NATTERBY_REASON=old", "HOME=/root"}, a_page());
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "HOME=/root", "NATTERBY_NODE=4",
                                           "NATTERBY_USER=Ann Lee", "NATTERBY_ALIAS=Annie",
                                           "NATTERBY_REASON=\u00fcploads; rm -rf / $(reboot)"}));
}

TEST_F(PageAlertTest, RunsOnAPageStartWithoutHoldingTheDoorOrItsDescriptors) {
  PageAlertOptions options;
  options.command = recorder(20);
  options.environment = {"PATH=/usr/bin:/bin"};
  auto alert = make_page_alert(options);

  // A descriptor of the door's (the caller's line, say) that a child must not keep open.
  int line[2];
  // A plain pipe is inherited by a child, so it stays out of the program only if the start of the
  // command sees to it.
  ASSERT_EQ(::pipe(line), 0);
  alert->door_status_changed(a_page(), DoorEvent::Changed);  // not a page start: nothing
  const auto before = steady_clock::now();
  alert->door_status_changed(a_page(), DoorEvent::PageStarted);
  // The program sleeps for 20 seconds; the door goes on at once.
  EXPECT_LT(steady_clock::now() - before, std::chrono::seconds(3));

  // The shell creates the file before echo fills it, so its existence alone would not be enough.
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "pid") && fs::file_size(dir_ / "pid") > 0; },
                       std::chrono::seconds(10)));
  const std::string env = read_text(dir_ / "env");
  EXPECT_NE(env.find("NATTERBY_NODE=4\n"), std::string::npos) << env;
  EXPECT_NE(env.find("NATTERBY_USER=Ann Lee\n"), std::string::npos);
  EXPECT_NE(env.find("NATTERBY_REASON=\u00fcploads; rm -rf / $(reboot)\n"), std::string::npos);

  ::close(line[1]);
  // With the test's write end closed, the pipe hangs up at once if nobody else holds a copy, and
  // the read gives 0 for end of file. A copy in the sleeping program would let poll run out its
  // 3000 ms and return 0.
  pollfd p{line[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  char c = 0;
  EXPECT_EQ(::read(line[0], &c, 1), 0) << "the program holds the door's descriptor";
  ::close(line[0]);
  // The kill below takes a negative id and so signals a process group, which relies on the program
  // leading a group of its own.
  const pid_t pid = std::stoi(read_text(dir_ / "pid"));
  ::kill(-pid, SIGKILL);
}

TEST_F(PageAlertTest, AProgramPastItsTimeIsEnded) {
  PageAlertOptions options;
  // Sixty seconds of sleep outlast every wait in this test, so the program cannot vanish just by
  // finishing.
  options.command = recorder(60);
  options.time_limit = std::chrono::seconds(1);
  make_page_alert(options)->door_status_changed(a_page(), DoorEvent::PageStarted);
  ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / "pid") && fs::file_size(dir_ / "pid") > 0; },
                       std::chrono::seconds(10)));
  const pid_t pid = std::stoi(read_text(dir_ / "pid"));
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that was not
  // yet reaped would still count as existing.
  EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(15)));
}

// What the program leaves running, in the background or in a session of its own, ends at the
// limit too.
// Whether a process may adopt its orphaned descendants here, asked in a child of its own
// (qemu-user, which runs the ARM builds' tests, refuses it; every Linux kernel has it).
bool child_subreaper_available() {
  const pid_t probe = ::fork();
  if (probe == 0) ::_exit(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : 1);
  int status = 0;
  return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(PageAlertTest, WhatTheProgramLeavesBehindEndsAtItsLimit) {
  if (!child_subreaper_available()) GTEST_SKIP() << "no child subreaper here (qemu-user)";
  const fs::path script = dir_ / "leave.sh";
  std::ofstream(script) << "#!/bin/sh\nsleep 100 &\necho $! > '" << (dir_ / "bg").string()
                        << "'\nsetsid sleep 100 &\necho $! > '" << (dir_ / "sid").string()
                        << "'\nexit 0\n";
  fs::permissions(script, fs::perms::owner_all);
  PageAlertOptions options;
  options.command = {script.string()};
  options.environment = {"PATH=/usr/bin:/bin"};
  options.time_limit = std::chrono::seconds(1);
  make_page_alert(options)->door_status_changed(a_page(), DoorEvent::PageStarted);
  for (const char* name : {"bg", "sid"}) {
    ASSERT_TRUE(wait_for([&] { return fs::exists(dir_ / name) && fs::file_size(dir_ / name) > 0; },
                         std::chrono::seconds(10)))
        << name;
    const pid_t pid = std::stoi(read_text(dir_ / name));
    EXPECT_TRUE(wait_for([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(15))) << name;
  }
}

TEST_F(PageAlertTest, AMissingProgramIsSaidAndNothingRuns) {
  std::vector<std::string> said;
  PageAlertOptions options;
  options.command = {"no-such-program-anywhere"};
  options.environment = {"PATH=" + dir_.string()};
  options.log = [&said](const std::string& line) { said.push_back(line); };
  make_page_alert(options)->door_status_changed(a_page(), DoorEvent::PageStarted);
  // No waiting is done here: the failure must be logged by the time the call returns, and in one
  // line.
  ASSERT_EQ(said.size(), 1U);
  EXPECT_NE(said[0].find("'no-such-program-anywhere' cannot be run"), std::string::npos);
}

}  // namespace
}  // namespace machine::host
