// The door's command line: switches, numbers, joined names, the 79-character cut.

#include <gtest/gtest.h>

#include "door/door.h"
#include "testing/test_machine.h"

namespace door {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Copies taken out of one run, because the door and its machine are locals of examine() and are
// gone when it returns.
struct Examined {
  caller::CallerRecord record;
  bool auto_chat = false;
  bool local = false;
  std::string script;
  std::vector<std::pair<DropFileKind, std::string>> drop_files;
  caller::DateStamp now;
  caller::DateStamp deadline;
};

// Runs start-up and the argument pass on a fresh machine, so no setting carries over from one call
// to the next. The exit code has to be 0: a number the door cannot read must not end it.
Examined examine(std::vector<std::string> args) {
  machine::MachineConfig config = default_test_config();
  config.arguments = std::move(args);
  TestMachine t(config);
  Door d(t.m());
  Examined e;
  // Takes the place of the door's drop file reader, so the files named on the command line need
  // not exist.
  d.read_drop_file = [&](DropFileKind kind, const std::string& path) {
    e.drop_files.emplace_back(kind, path);
  };
  const int code = t.run([&] {
    d.StartUp();
    // Cleared after StartUp and before the arguments, so that true afterwards comes from the
    // switch.
    d.run.terminal.LocalMode = false;
    d.ExamineArguments();
  });
  EXPECT_EQ(code, 0);
  e.record = d.run.caller;
  e.auto_chat = d.AutoChat;
  e.local = d.run.terminal.LocalMode;
  e.script = d.ScriptPath;
  e.now = d.time.Now();
  e.deadline = d.time.Deadline();
  return e;
}

TEST(CommandLine, NumberSwitches) {
  struct Case {
    std::string arg;
    int16_t port, node, access;
    int32_t baud;
  };
  // The 16-bit node wraps: 70000 - 65536 = 4464. A decimal baud beyond 32 bits gives 0 instead of
  // wrapping, as 2147483648 shows, while $FFFFFFFF is taken as a bit pattern and gives -1. Blanks
  // and a sign may lead; a blank at the end, or no digits, gives 0.
  const std::vector<Case> cases{
      {"/N=70000", 0, 4464, 0, 0},   {"/B=115200", 0, 0, 0, 115200},
      {"/P=x", 0, 0, 0, 0},          {"/p=2", 2, 0, 0, 0},
      {"/V=$FF", 0, 0, 255, 0},      {"/V=  +12", 0, 0, 12, 0},
      {"/N=-1", 0, -1, 0, 0},        {"/B=4294967296", 0, 0, 0, 0},
      {"/B=2147483648", 0, 0, 0, 0}, {"/B=-2147483648", 0, 0, 0, INT32_MIN},
      {"/B=$FFFFFFFF", 0, 0, 0, -1}, {"/B=$100000000", 0, 0, 0, 0},
      {"/B=19200 ", 0, 0, 0, 0},     {"/B=", 0, 0, 0, 0},
      {"/P=$", 0, 0, 0, 0},          {"/P=+", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Examined e = examine({c.arg});
    EXPECT_EQ(e.record.ComPort, c.port) << c.arg;
    EXPECT_EQ(e.record.Node, c.node) << c.arg;
    EXPECT_EQ(e.record.AccessLevel, c.access) << c.arg;
    EXPECT_EQ(e.record.Baud, c.baud) << c.arg;
  }
}

TEST(CommandLine, TimeSwitchSetsMinutesSecondsAndDeadline) {
  const Examined e = examine({"/T=90"});
  EXPECT_EQ(e.record.TimeLeftMins, 90);
  EXPECT_EQ(e.record.TimeLeftSecs, 5400);
  const auto seconds_of_day = [](const caller::DateStamp& d) {
    return (d.hour * 60 + d.minute) * 60 + d.second;
  };
  // Compared first because a deadline past midnight would make the difference between the two
  // times of day negative.
  EXPECT_EQ(e.deadline.day, e.now.day);
  EXPECT_EQ(seconds_of_day(e.deadline) - seconds_of_day(e.now), 5400);
}

TEST(CommandLine, NamesJoinFollowingWordsAndKeepTheirCase) {
  struct Case {
    std::vector<std::string> args;
    std::string user, alias;
    int32_t mins;
  };
  // A word without a slash joins the name before it with one blank, even an empty name, and the
  // next switch closes the name. The literals are split before the e because it would be read as
  // one more hexadecimal digit.
  const std::vector<Case> cases{
      {{"/U=John", "Smith", "/T=30"}, "John Smith", "", 30},
      {{"/U=john", "smith"}, "john smith", "", 0},
      {{"/U=Ann", "/A=Annie"}, "Ann", "Annie", 0},
      {{"/a=Big", "Al", "Jr", "/u=Al", "Capone"}, "Al Capone", "Big Al Jr", 0},
      {{"/U=", "x"}, " x", "", 0},
      // A name in UTF-8 is read into the code page; one in the code page stays as it is.
      {{"/U=Jos\xC3\xA9",
        "L\xC3\xA9"
        "e",
        "/A=Pep\x82"},
       "Jos\x82 L\x82"
       "e",
       "Pep\x82",
       0},
  };
  for (const auto& c : cases) {
    const Examined e = examine(c.args);
    EXPECT_EQ(e.record.UserName, c.user);
    EXPECT_EQ(e.record.Alias, c.alias);
    EXPECT_EQ(e.record.TimeLeftMins, c.mins);
  }
}

TEST(CommandLine, AUtf8NameIsCutTo79Characters) {
  std::string utf8_name;
  for (int i = 0; i < 50; ++i) utf8_name += "\xC3\xA9";  // 100 bytes, 50 characters
  // The cut comes after the conversion: 3 + 50 + 1 = 54, which leaves 25 for "Lee" and 22 more
  // letters. Cutting the bytes would keep only 38 accented letters.
  const Examined e = examine({"/U=" + utf8_name, "Lee" + std::string(40, 'e')});
  // The switch counts in the 79.
  EXPECT_EQ(e.record.UserName, std::string(50, '\x82') + " Lee" + std::string(22, 'e'));
}

TEST(CommandLine, JoinedNameIsCutTo79) {
  const std::string long_word(50, 'a');
  // 3 + 50 + 1 + 50 = 104 characters, so the second word keeps 25 of its letters.
  const Examined e = examine({"/U=" + long_word, long_word, "/N=3"});
  // "/U=" and the two words with their blank, cut to 79, then the three switch bytes off.
  EXPECT_EQ(e.record.UserName, (long_word + " " + long_word).substr(0, 76));
  // The switch behind the overlong name is still examined.
  EXPECT_EQ(e.record.Node, 3);
}

TEST(CommandLine, ArgumentsAreCutTo79BeforeTheyAreExamined) {
  const std::string digits = "/S=" + std::string(90, 'x');
  // 93 characters are cut to 79, and 76 remain behind the switch.
  EXPECT_EQ(examine({digits}).script, std::string(76, 'X'));
}

// A switch word has to match as a whole, in either case; a longer word that begins with it does
// nothing.
TEST(CommandLine, SwitchWordsAndTheirLookalikes) {
  EXPECT_TRUE(examine({"/auto"}).auto_chat);
  EXPECT_TRUE(examine({"/AUTO"}).auto_chat);
  EXPECT_FALSE(examine({"/AUTOCHAT"}).auto_chat);
  EXPECT_FALSE(examine({"/LOCAL"}).local);
  EXPECT_TRUE(examine({"/l"}).local);
  EXPECT_EQ(examine({"/s=page.snd"}).script, "PAGE.SND");
}

TEST(CommandLine, DropFileSwitchesReachTheirReadersWithUpperCasedPaths) {
  const Examined e = examine({"/f=c:\\bbs\\door.sys", "/D=dorinfo1.def", "/pcb=pcboard.sys",
                              "/TRI=tri.sys", "/c=c.drp", "/g=g.drp", "/PC=x"});
  // /PC=x has no entry here, since it is not /PCB. The comparison also covers the order of the
  // calls.
  const std::vector<std::pair<DropFileKind, std::string>> expected{
      {DropFileKind::DoorSys, "C:\\BBS\\DOOR.SYS"}, {DropFileKind::Dorinfo, "DORINFO1.DEF"},
      {DropFileKind::PcbSys, "PCBOARD.SYS"},        {DropFileKind::TriSys, "TRI.SYS"},
      {DropFileKind::CDropFile, "C.DRP"},           {DropFileKind::GDropFile, "G.DRP"},
  };
  EXPECT_EQ(e.drop_files, expected);
}

}  // namespace
}  // namespace door
