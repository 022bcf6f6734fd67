// The drop-file readers: each layout's lines into the caller record, the failures, and the
// corner cases of their number rules.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/door.h"
#include "testing/host_path.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace caller {
namespace {

using machine::rig::default_test_config;
using machine::rig::TestMachine;

// Lines joined with CR LF, as a DOS BBS writes them.
std::string dos_lines(const std::vector<std::string>& lines) {
  std::string s;
  // The last line gets its CR LF too, so a list ending in an empty string still gives a final
  // empty line.
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// A test writes a drop file with file() and reads it with run(), which builds a new machine and
// door for that one call. Nothing but the folder's contents carries over between two runs in a
// test, and gtest makes a new fixture, hence a new folder, for each test.
class DropFilesTest : public ::testing::Test {
 protected:
  void file(const std::string& name, const std::string& bytes) {
    // Binary mode keeps CR LF and lone LF as given on Windows too. The stream is a temporary,
    // closed at the end of the statement, so the bytes are on disk before run() looks; a file of
    // the same name is replaced.
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }

  // Copies of what a run left behind, since the machine and the door are gone when run() returns.
  struct Read {
    int code = -1;
    CallerRecord record;
    caller::TerminalSettings terminal;
    uint8_t page_length = 0;
    std::string screen;
  };

  // Runs the door's start-up and command line with the given arguments.
  Read run(std::vector<std::string> args,
           machine::BbsTextCharset charset = machine::BbsTextCharset::Auto) {
    machine::MachineConfig c = default_test_config();
    c.bbs_text_charset = charset;
    // Index 2 is drive C:, so C:\DOOR.SYS in a switch means door.sys in root_. The tests write
    // lower-case names and ask for upper-case ones, so they also rest on the drive finding files
    // whatever their case.
    c.drives[2] = machine::rig::host_path(root_);
    c.start_directory = machine::rig::host_path(root_);
    c.arguments = std::move(args);
    TestMachine t(c);
    door::Door d(t.m());
    Read r;
    r.code = t.run([&] {
      d.StartUp();
      // Set after StartUp and before the switches are examined: a LocalMode of true in the result
      // then comes from a drop file or from /L, while false may just mean that nothing touched it.
      d.run.terminal.LocalMode = false;
      d.run.terminal.Emulation =
          static_cast<caller::EmulationKind>(9);  // to see which readers set it
      d.ExamineArguments();
    });
    // The door's state is copied after the program has ended, so a run that stops early with code
    // 2 still gives its record and the screen with its message.
    r.record = d.run.caller;
    r.terminal = d.run.terminal;
    r.page_length = d.run.PageLength;
    r.screen = t.screen_text();
    return r;
  }

  // Nineteen lines, indexed from 0: the node is at 3, the name at 9, the access level at 14 and
  // the minutes left at 18. The 3600 at 17 differs from 45 minutes on purpose of the checks: a
  // reader taking its time from there would not give the expected 2700 seconds.
  static std::vector<std::string> door_sys(const std::string& port, const std::string& baud,
                                           const std::string& connect) {
    return {port,  baud, "8",        "3",     connect,    "Y",        "Y",
            "Y",   "Y",  "Ann Lee",  "Leeds", "555-1234", "555-9876", "SECRET",
            "100", "12", "01/01/96", "3600",  "45"};
  }

  // Must stay declared before root_, whose initializer calls temp_.path(); members are initialized
  // in the order of their declaration.
  machine::rig::TempFolder temp_{"natterby-drop"};
  std::filesystem::path root_ = temp_.path();
};

TEST_F(DropFilesTest, DoorSysPortSpeedAndFields) {
  struct Case {
    std::string port, baud, connect;
    int16_t com;
    bool local;
    int32_t expected_baud;
  };
  // A number on the connect line wins over the baud line (38400 over 19200), while N or n falls
  // back to it. The port counts only with its colon: COM2 without one gives port 0 and a local
  // call, yet its speed of 2400 is still taken.
  const std::vector<Case> cases{
      {"COM0:", "0", "N", 0, true, 0},          {"COM2:", "19200", "38400", 2, false, 38400},
      {"COM2:", "19200", "N", 2, false, 19200}, {"COM2:", "19200", "n", 2, false, 19200},
      {"COM2", "2400", "N", 0, true, 2400},
  };
  for (const auto& c : cases) {
    file("door.sys", dos_lines(door_sys(c.port, c.baud, c.connect)));
    const Read r = run({"/F=C:\\DOOR.SYS"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.record.ComPort, c.com) << c.port;
    EXPECT_EQ(r.terminal.LocalMode, c.local) << c.port;
    EXPECT_EQ(r.record.Baud, c.expected_baud) << c.port << " " << c.connect;
    EXPECT_EQ(r.record.Node, 3);
    EXPECT_EQ(r.record.UserName, "Ann Lee");
    EXPECT_EQ(r.record.Alias, "Ann Lee");
    EXPECT_EQ(r.record.Location, "Leeds");
    EXPECT_EQ(r.record.HomePhone, "555-1234");
    EXPECT_EQ(r.record.DataPhone, "555-9876");
    EXPECT_EQ(r.record.Password, "SECRET");
    EXPECT_EQ(r.record.AccessLevel, 100);
    EXPECT_EQ(r.record.TimeLeftMins, 45);
    EXPECT_EQ(r.record.TimeLeftSecs, 2700);
    EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 9);  // DOOR.SYS leaves it alone
  }
}

TEST_F(DropFilesTest, LocalSwitchBeforeOrAfterTheDropFile) {
  file("door.sys", dos_lines(door_sys("COM2:", "2400", "N")));
  // Switches work in command-line order. DOOR.SYS writes LocalMode both ways, so its COM2: turns
  // off what an earlier /L turned on.
  EXPECT_FALSE(run({"/L", "/F=C:\\DOOR.SYS"}).terminal.LocalMode);
  EXPECT_TRUE(run({"/F=C:\\DOOR.SYS", "/L"}).terminal.LocalMode);
  // A later switch corrects what the drop file said.
  EXPECT_EQ(run({"/F=C:\\DOOR.SYS", "/U=Bob", "Smith"}).record.UserName, "Bob Smith");
}

TEST_F(DropFilesTest, BadWordNumberEmptiesTheFieldsAfterIt) {
  auto lines = door_sys("COM1:", "2400", "N");
  lines[14] = "N/A";  // the access level
  file("door.sys", dos_lines(lines));
  const Read r = run({"/F=C:\\DOOR.SYS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.record.UserName, "Ann Lee");  // before the bad number
  EXPECT_EQ(r.record.AccessLevel, 0);
  EXPECT_EQ(r.record.TimeLeftMins, 0);   // after it: nothing more is read
  EXPECT_EQ(r.record.Alias, "Ann Lee");  // the copies are still made
  // The failure stays with that file: a later drop file opens as usual.
  file("tri.sys",
       dos_lines({"x", "Bob", "pw", "10", "", "Y", "20", "555", "Here", "", "4", "1", "9600"}));
  // Both files are read in one run, so a read error left standing by the first would show here as
  // a missing Bob.
  EXPECT_EQ(run({"/F=C:\\DOOR.SYS", "/TRI=C:\\TRI.SYS"}).record.UserName, "Bob");
}

TEST_F(DropFilesTest, Dorinfo) {
  const auto dorinfo = [](const std::string& port, const std::string& speed,
                          const std::string& first, const std::string& last) {
    // Twelve lines, with the emulation at index 9, the access level at 10 and the minutes at 11.
    // The layout has no line for phones or password, so the values expected for them below are the
    // reader's own.
    return std::vector<std::string>{"MY BBS", "SYSOP", "NAME",  port, speed, "0",
                                    first,    last,    "LEEDS", "1",  "50",  "30"};
  };
  // The node comes from the last character of the name before the extension, here 3. NLN as the
  // last name is dropped, leaving JOHN, and the speed is the number ahead of BAUD.
  file("dorinfo3.def", dos_lines(dorinfo("COM1", "2400 BAUD,N,8,1", "JOHN", "NLN")));
  Read r = run({"/D=C:\\DORINFO3.DEF"});
  EXPECT_EQ(r.record.Node, 3);
  EXPECT_EQ(r.record.ComPort, 1);
  EXPECT_FALSE(r.terminal.LocalMode);
  EXPECT_EQ(r.record.Baud, 2400);
  EXPECT_EQ(r.record.UserName, "JOHN");
  EXPECT_EQ(r.record.Location, "LEEDS");
  EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 1);
  EXPECT_EQ(r.record.AccessLevel, 50);
  EXPECT_EQ(r.record.TimeLeftSecs, 1800);
  EXPECT_EQ(r.record.HomePhone, "(555)555-5555");
  EXPECT_EQ(r.record.DataPhone, "(555)555-5555");
  EXPECT_EQ(r.record.Password, "zebrin");

  file("dorinfo.def", dos_lines(dorinfo("COM1:", "9600", "JOHN", "SMITH")));
  r = run({"/D=C:\\DORINFO.DEF"});
  // The character's code less that of '0': 79 - 48 = 31. The colon matters the other way round
  // from DOOR.SYS: COM1 gives port 1, but COM1: gives port 0 and a local call.
  EXPECT_EQ(r.record.Node, 31);  // the letter O
  EXPECT_EQ(r.record.ComPort, 0);
  EXPECT_TRUE(r.terminal.LocalMode);
  EXPECT_EQ(r.record.Baud, 9600);
  EXPECT_EQ(r.record.UserName, "JOHN SMITH");

  // An empty line where a word number is due: the later lines shift up by one.
  auto shifted = dorinfo("COM0", "0", "A", "B");
  // With index 9 empty, the emulation takes the 50 meant for the access level, the access level
  // takes the 30 meant for the minutes, and the minutes take the 45 added at the end.
  shifted[9] = "";
  shifted.emplace_back("45");
  file("dorinfo2.def", dos_lines(shifted));
  r = run({"/D=C:\\DORINFO2.DEF"});
  EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 50);
  EXPECT_EQ(r.record.AccessLevel, 30);
  EXPECT_EQ(r.record.TimeLeftMins, 45);
}

TEST_F(DropFilesTest, PcbRecord) {
  const auto record = [](const std::string& speed, const std::string& connect, int16_t minutes) {
    // A fixed record of 128 bytes, blank-filled, with fields found by offset rather than by line.
    // Each replace swaps a text for as many blanks, which keeps the later offsets in place.
    std::string r(128, ' ');
    r[11] = '1';
    r.replace(13, speed.size(), speed);
    r.replace(18, connect.size(), connect);
    r.replace(40, 6, "PASSWD");
    r.replace(84, 7, "ANN LEE");
    // The minutes are a binary word, low byte first: 600 is 0x0258, stored as 58 02.
    r[109] = static_cast<char>(minutes & 0xFF);
    r[110] = static_cast<char>(minutes >> 8);
    r[111] = '2';
    r[125] = '1';
    return r;
  };
  file("pcboard.sys", record("2400", "Local", 600));
  Read r = run({"/PCB=C:\\PCBOARD.SYS"});
  EXPECT_TRUE(r.terminal.LocalMode);
  EXPECT_EQ(r.record.Baud, 2400);
  // 600 * 60 = 36000 is past 32767, so the product would not fit in a signed 16-bit number.
  EXPECT_EQ(r.record.TimeLeftSecs, 36000);
  EXPECT_EQ(r.record.UserName, "ANN LEE");
  EXPECT_EQ(r.record.Password, "PASSWD");
  EXPECT_EQ(r.record.Node, 2);
  EXPECT_EQ(r.record.ComPort, 1);
  EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 1);

  file("pcboard.sys", record("2400", " ", 10));
  r = run({"/PCB=C:\\PCBOARD.SYS"});
  EXPECT_FALSE(r.terminal.LocalMode);  // unchanged from remote

  // A file too short for the record is no failure, unlike a missing one: the run ends with 0 and
  // the emulation keeps the 9 that run() put there.
  file("short.sys", "too short");
  r = run({"/PCB=C:\\SHORT.SYS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 9);  // nothing changed
}

TEST_F(DropFilesTest, TriSysAndItsOwnDefaults) {
  // Empty lines hold their place here instead of shifting the later ones up as in DORINFO: the
  // time at index 6 and the node at index 10 are empty, and the port and speed after them still
  // arrive.
  file("tri.sys",
       dos_lines({"x", "Bob", "pw", "10", "", "R", "", "555", "Here", "", "", "2", "38400"}));
  const Read r = run({"/TRI=C:\\TRI.SYS"});
  EXPECT_EQ(r.record.UserName, "Bob");
  EXPECT_EQ(r.record.AccessLevel, 10);
  EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 3);
  EXPECT_EQ(r.record.TimeLeftMins, 30);  // an empty time line gives 30
  EXPECT_EQ(r.record.DataPhone, "555");
  EXPECT_EQ(r.record.Node, 1);  // an empty node line gives 1
  EXPECT_EQ(r.record.ComPort, 2);
  EXPECT_EQ(r.record.Baud, 38400);
}

TEST_F(DropFilesTest, CAndGLayouts) {
  file("c.drp", dos_lines({"1", "Annie", "Ann Lee", "", "",     "", "", "", "23",    "", "80",
                           "",  "",      "2",       "", "3600", "", "", "", "14400", "1"}));
  Read r = run({"/C=C:\\C.DRP"});
  EXPECT_EQ(r.record.Alias, "Annie");
  EXPECT_EQ(r.record.UserName, "Ann Lee");
  EXPECT_EQ(r.page_length, 23);
  EXPECT_EQ(r.record.AccessLevel, 80);
  EXPECT_EQ(static_cast<int>(r.terminal.Emulation), 2);
  // This layout gives the time in seconds, so the minutes are derived from it: 3600 / 60 = 60.
  EXPECT_EQ(r.record.TimeLeftSecs, 3600);
  EXPECT_EQ(r.record.TimeLeftMins, 60);
  EXPECT_EQ(r.record.Baud, 14400);
  EXPECT_EQ(r.record.ComPort, 1);

  // ANSI sets emulation 1, while ASCII writes nothing and leaves the 9 from run(). The file has no
  // line with an access level, so the 50 is the reader's own value.
  for (const auto& [graphics, emulation] :
       std::vector<std::pair<std::string, uint8_t>>{{"ASCII", 9}, {"ANSI", 1}}) {
    file("g.drp", dos_lines({"", "ANN", "LEE", "", "2400", graphics, "", "20"}));
    r = run({"/G=C:\\G.DRP"});
    EXPECT_EQ(r.record.UserName, "ANN LEE");
    EXPECT_EQ(r.record.AccessLevel, 50);
    EXPECT_EQ(r.record.Baud, 2400);
    EXPECT_EQ(static_cast<int>(r.terminal.Emulation), int{emulation}) << graphics;
    EXPECT_EQ(r.record.TimeLeftMins, 20);
  }
}

TEST_F(DropFilesTest, MissingFileEndsWithTwoAndItsMessage) {
  const Read r = run({"/F=C:\\NOWHERE\\DOOR.SYS"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.screen.find("Unable to open C:\\NOWHERE\\DOOR.SYS!"), std::string::npos);
  EXPECT_EQ(run({"/PCB=C:\\NONE.SYS"}).code, 2);
  // An empty path fails in the same way as a file that is not there.
  EXPECT_EQ(run({"/F="}).code, 2);
}

TEST_F(DropFilesTest, FileWrittenWithLinuxLineEnds) {
  std::string lf;
  for (const auto& l : door_sys("COM1:", "9600", "N")) lf += l + "\n";
  file("door.sys", lf);
  const Read r = run({"/F=C:\\DOOR.SYS"});
  EXPECT_EQ(r.record.ComPort, 1);
  EXPECT_EQ(r.record.UserName, "Ann Lee");
  EXPECT_EQ(r.record.TimeLeftMins, 45);
}

std::vector<std::string> door32_sys(const std::string& type, const std::string& emulation) {
  // Eleven lines, indexed from 0: comm type, handle, speed, the BBS's name, a number the tests
  // leave unchecked, user name, alias, access level, minutes, emulation and node.
  return {type,    "7",   "38400", "Mystic BBS 1.12", "12", "Ann Lee",
          "Annie", "250", "45",    emulation,         "3"};
}

TEST_F(DropFilesTest, Door32SysLineAndCallerWithEitherLineEnd) {
  struct Case {
    std::string type, emulation;
    bool local;
    int16_t com;
    uint8_t comm;
    uint8_t emu;
  };
  // Only type 0 makes the call local with port 0. The other types give port 1, even the unknown 3,
  // whose CommType falls back to CommNone.
  const std::vector<Case> cases{
      {"0", "1", true, 0, CommNone, 1},
      {"1", "0", false, 1, CommSerial, 0},
      {"2", "2", false, 1, CommTelnet, 2},
      {"2", "3", false, 1, CommTelnet, 3},  // RIP: ANSI underneath
      {"2", "4", false, 1, CommTelnet, 1},  // MaxGfx: ANSI too
      {"3", "1", false, 1, CommNone, 1},    // unknown kind: the line the port's setting gives
      {"2", "x", false, 1, CommTelnet, 0},  // an emulation that is no number: 0, ASCII
  };
  for (const std::string end : {"\r\n", "\n"}) {
    for (const auto& c : cases) {
      std::string bytes;
      for (const auto& l : door32_sys(c.type, c.emulation)) bytes += l + end;
      file("door32.sys", bytes);
      const Read r = run({"/D32=C:\\DOOR32.SYS"});
      const std::string what = c.type + "/" + c.emulation + (end.size() == 1 ? " LF" : " CR LF");
      EXPECT_EQ(r.code, 0) << what;
      EXPECT_EQ(r.terminal.LocalMode, c.local) << what;
      EXPECT_EQ(r.record.ComPort, c.com) << what;
      EXPECT_EQ(r.record.CommType, c.comm) << what;
      EXPECT_EQ(static_cast<int>(r.terminal.Emulation), int{c.emu}) << what;
      // The handle is kept for a local call too.
      EXPECT_EQ(r.record.CommHandle, 7) << what;
      EXPECT_EQ(r.record.Baud, 38400) << what;
      EXPECT_EQ(r.record.UserName, "Ann Lee") << what;
      EXPECT_EQ(r.record.Alias, "Annie") << what;
      EXPECT_EQ(r.record.AccessLevel, 250) << what;
      EXPECT_EQ(r.record.TimeLeftMins, 45) << what;
      EXPECT_EQ(r.record.TimeLeftSecs, 2700) << what;
      EXPECT_EQ(r.record.Node, 3) << what;
    }
  }
}

// A BBS on Linux writes its drop files in UTF-8: each text field is read into the code page,
// a file in the code page stays as it is, and NATTERBY_DROP_CHARSET=cp437 reads bytes as bytes.
TEST_F(DropFilesTest, TextFieldsInUtf8) {
  using machine::BbsTextCharset;
  // The UTF-8 pairs C3 A9, C3 B3 and C3 A1 become the single code page bytes 82, A2 and A0 in the
  // results expected below.
  const std::string jose = "Jos\xC3\xA9 Le\xC3\xB3n";
  std::vector<std::string> door = door_sys("COM1:", "38400", "38400");
  door[9] = jose;
  door[10] = "M\xC3\xA1laga";
  std::vector<std::string> dorinfo{"BBS",
                                   "SYSOP",
                                   "",
                                   "COM1",
                                   "38400 BAUD,N,8,1",
                                   "0",
                                   "Jos\xC3\xA9",
                                   "Le\xC3\xB3n",
                                   "M\xC3\xA1laga",
                                   "1",
                                   "100",
                                   "30"};
  std::vector<std::string> door32 = door32_sys("2", "1");
  door32[5] = jose;
  // A lone 0x82 is not valid UTF-8, so it must come through unchanged. The user name in this same
  // file is UTF-8, which shows that the choice is made for each field and not once for the file.
  door32[6] = "Pep\x82";  // a handle in the code page
  struct Case {
    std::string file, switch_;
    std::vector<std::string> lines;
    std::string alias;
  };
  for (const Case& c : {Case{"door.sys", "/F=C:\\DOOR.SYS", door, "Jos\x82 Le\xA2n"},
                        Case{"dorinfo1.def", "/D=C:\\DORINFO1.DEF", dorinfo, "Jos\x82 Le\xA2n"},
                        Case{"door32.sys", "/D32=C:\\DOOR32.SYS", door32, "Pep\x82"}}) {
    file(c.file, dos_lines(c.lines));
    const Read r = run({c.switch_});
    EXPECT_EQ(r.record.UserName, "Jos\x82 Le\xA2n") << c.file;
    EXPECT_EQ(r.record.Alias, c.alias) << c.file;
    // DOOR32.SYS has no line for the location.
    if (c.file != "door32.sys") {
      EXPECT_EQ(r.record.Location, "M\xA0laga") << c.file;
    }
    // With the charset fixed to Cp437 the same file gives its UTF-8 bytes back untouched.
    EXPECT_EQ(run({c.switch_}, BbsTextCharset::Cp437).record.UserName, jose) << c.file;
  }
}

TEST_F(DropFilesTest, Door32SysDamagedEndsWithTwoNamingTheFileAndLine) {
  // The comm type, the handle and the minutes must be numbers, and the file must hold its
  // first nine lines: otherwise no local call, no line and no expired time, but the drop
  // files' failure.
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  auto with = [](std::size_t at, const std::string& text) {
    std::vector<std::string> lines = door32_sys("2", "1");
    lines.at(at) = text;
    return lines;
  };
  // An empty handle counts as no number rather than being skipped, and so does a number with text
  // after it, such as 45 min. The switch is in lower case here, so this also covers its spelling.
  for (const Case& c : std::vector<Case>{
           {{"2", "7", "38400", "", "", "Ann Lee"}, " has 6 lines: DOOR32.SYS has 9 or more!"},
           {with(0, "telnet"), ": line 1 (comm type) is not a number!"},
           {with(1, "N/A"), ": line 2 (handle) is not a number!"},
           {with(1, ""), ": line 2 (handle) is not a number!"},
           {with(8, "45 min"), ": line 9 (minutes left) is not a number!"}}) {
    file("door32.sys", dos_lines(c.lines));
    const Read r = run({"/d32=C:\\DOOR32.SYS"});
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.screen.find("Damaged drop file C:\\DOOR32.SYS" + c.message), std::string::npos)
        << r.screen;
  }
  // Other fields keep the layouts' rule: not a number reads as 0.
  file("door32.sys", dos_lines(with(2, "38400 bps")));
  Read r = run({"/D32=C:\\DOOR32.SYS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.record.Baud, 0);
  EXPECT_EQ(r.record.TimeLeftMins, 45);

  file("door32.sys", dos_lines(door32_sys("2", "1")));
  // Later switches replace the file's values one by one: port 1 becomes 2, node 3 becomes 5 and 45
  // minutes become 10.
  r = run({"/D32=C:\\DOOR32.SYS", "/P=2", "/N=5", "/T=10"});
  EXPECT_EQ(r.record.ComPort, 2);
  EXPECT_EQ(r.record.Node, 5);
  EXPECT_EQ(r.record.TimeLeftMins, 10);
  EXPECT_TRUE(run({"/D32=C:\\DOOR32.SYS", "/L"}).terminal.LocalMode);

  // A missing file gets the message shared with the other layouts, not the one for a damaged file.
  r = run({"/D32=C:\\NOWHERE\\DOOR32.SYS"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.screen.find("Unable to open C:\\NOWHERE\\DOOR32.SYS!"), std::string::npos);
}

}  // namespace
}  // namespace caller
