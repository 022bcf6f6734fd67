// Display files: where the text starts, the commands, the More prompt, nested displays and
// the heap block.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "display_rig.h"
#include "machine/scan_codes.h"

namespace display_test {
namespace {

using namespace std::string_literals;

// Each test writes small files into a fresh DisplayRig folder, shows one with ShowDisplayFile
// inside rig.Run, and compares the bytes the caller's line received with an expected string. The
// expectations are put together from Shown, the More prompt and its answers, while Lines builds
// the file contents that go in. Caller keys are scheduled in machine time, mostly before Run, so
// they arrive while the viewer waits. Run clears the line's records just before the body, so
// start-up output does not count. In the files a command is the byte 0x15 and a code byte, with
// any parameter ended by a blank or a line end.
std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "L" + std::to_string(i) + "\r\n";
  return text;
}

// A shown line reaches the caller as its text, its CR, then the line end's CR LF.
std::string Shown(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "L" + std::to_string(i) + "\r\r\n";
  return text;
}

// The prompt is 14 characters long, which fixes the run of blanks in each of the answers below.
const std::string kMore = "More [Y,n,=]? ";
// The answer is written behind the prompt, then CR, enough blanks to cover both, and CR again, so
// the next line starts on a cleared row. For Yes that is 14 + 3 = 17 blanks; No takes 16 and =
// takes 15.
const std::string kYes = "Yes\r" + std::string(17, ' ') + "\r";
const std::string kNo = "No\r" + std::string(16, ' ') + "\r";
const std::string kEquals = "=\r" + std::string(15, ' ') + "\r";

// The size comes from two little-endian words: bytes 2-3 are the bytes used in the last page,
// bytes 4-5 the number of 512-byte pages, giving (pages - 1) * 512 + last. The text starts behind
// the image only when the size is above zero and the file is longer than it; otherwise the whole
// file is shown.
TEST(DisplayFileStart, ExecutableHeaderDecidesWhereTheTextStarts) {
  struct Case {
    const char* what;
    std::string file;
    int32_t image;
    std::string shown;
  };
  // Last page 0x20 and one page give (1 - 1) * 512 + 32 = 32, so 26 filler bytes complete the
  // image. The explicit length 6 keeps the zero bytes, at which a plain literal would be cut.
  std::string exe = std::string("MZ\x20\x00\x01\x00", 6) + std::string(26, '\x01');  // 32 bytes
  const std::vector<Case> cases{
      // Bytes 2-5 of plain text give an image far longer than the file.
      {"plain text", "Hello there\r\n", (0x206f - 1) * 512 + 0x6c6c, "Hello there\r\r\n"},
      {"executable with text appended", exe + "Appended\r\n", 32, "Appended\r\r\n"},
      {"executable alone", exe, 32, exe},
      // No header to read.
      {"shorter than a header", "Hi", 0, "Hi"},
      // No pages: an image size below zero, which is no image.
      {"header of no pages", std::string("MZ\x05\x00\x00\x00text", 10), -507,
       std::string("MZ\x05\x00\x00\x00text", 10)},
  };
  for (const Case& c : cases) {
    DisplayRig rig;
    rig.WriteFile("SHOW.TXT", c.file);
    rig.Run([&] {
      // The size is reported as computed, even -507 or one beyond the file's end; whether it is
      // usable is decided separately when the file is shown.
      EXPECT_EQ(rig.display.ExeImageSize("SHOW.TXT"), c.image) << c.what;
      rig.display.ShowDisplayFile("SHOW.TXT", 1);
    });
    EXPECT_EQ(rig.Sent(), c.shown) << c.what;
  }
}

TEST(DisplayFileStart, MissingFileAndHeapShortfall) {
  {
    DisplayRig rig;
    rig.Run([&] {
      EXPECT_FALSE(rig.display.HasAppendedText("NONE.TXT"));
      EXPECT_EQ(rig.display.ExeImageSize("NONE.TXT"), 0);
      rig.display.ShowDisplayFile("NONE.TXT", 1);
    });
    EXPECT_EQ(rig.Sent(), "An door display file (NONE.TXT) not found!\r\n");
    EXPECT_EQ(rig.t.attr_at(1, 1), 0x0C);
  }
  {
    DisplayRig rig;
    rig.WriteFile("SHOW.TXT", "text\r\n");
    rig.Run([&] {
      machine::Heap& heap = rig.t.m().heap();
      const uint32_t before = heap.mem_avail();
      const uint32_t mark = heap.mark();
      // Leaves 4088 bytes, just too few for the display's heap block, so the viewer must refuse
      // before it allocates.
      ASSERT_TRUE(heap.allocate(heap.mem_avail() - 4088));
      rig.display.ShowDisplayFile("SHOW.TXT", 1);
      // Nothing was taken, and the file was closed: it can be shown again once there is room.
      EXPECT_EQ(heap.mem_avail(), 4088U);
      heap.release_to(mark);
      EXPECT_EQ(heap.mem_avail(), before);
      rig.display.ShowDisplayFile("SHOW.TXT", 1);
      EXPECT_EQ(heap.mem_avail(), before);
    });
    EXPECT_EQ(rig.Sent(), "Out of memory to display file!\r\ntext\r\r\n");
  }
}

// The room check goes by the total free, not by the largest piece: 4200 bytes pass it, but no
// single piece can hold the block, and the allocation itself then ends the program with the heap
// overflow error.
TEST(DisplayFileStart, FragmentedHeapIsRunTimeError203) {
  DisplayRig rig;
  rig.WriteFile("SHOW.TXT", "text\r\n");
  const int code = rig.Run([&] {
    machine::Heap& heap = rig.t.m().heap();
    const auto low = heap.allocate(4000);
    // This small block stays allocated between the two free areas; without it the released 4000
    // bytes would join the 200 behind them and the display would succeed.
    ASSERT_TRUE(heap.allocate(8));
    ASSERT_TRUE(heap.allocate(heap.mem_avail() - 200));
    heap.release(*low, 4000);  // 4200 free in all, 4000 the largest piece
    rig.display.ShowDisplayFile("SHOW.TXT", 1);
    // Reached only if the display returns, since the run-time error leaves the body at once and
    // becomes Run's exit code.
    ADD_FAILURE() << "the display went on";
  });
  EXPECT_EQ(code, 203);
  EXPECT_NE(rig.t.screen_text().find("Runtime error 203"), std::string::npos);
  EXPECT_EQ(rig.Sent(), "");
}

TEST(DisplayFileMore, PromptsEachScreenfulAndTheAnswers) {
  struct Case {
    const char* what;
    uint8_t page_length;
    std::string answers;  // the caller's keys, one a second
    std::string sent;
    bool more_after;
  };
  const std::vector<Case> cases{
      {"Y, Enter and any key go on", 24, "y\r ",
       Shown(1, 22) + kMore + kYes + Shown(23, 46) + kMore + kYes + Shown(47, 70) + kMore + kYes +
           Shown(71, 75),
       true},
      {"n stops", 24, "n", Shown(1, 22) + kMore + kNo, true},
      {"N stops", 24, "N", Shown(1, 22) + kMore + kNo, true},
      {"= ends the prompts", 24, "=", Shown(1, 22) + kMore + kEquals + Shown(23, 75), false},
      {"page length 0 never prompts", 0, "", Shown(1, 75), true},
      {"page length 1 prompts at every line end", 1, "yyy",
       Shown(1, 1) + kMore + kYes + Shown(2, 2) + kMore + kYes + Shown(3, 3) + kMore + kYes, true},
  };
  for (const Case& c : cases) {
    DisplayRig rig;
    // Three lines are enough for page length 1, as each costs a prompt and the case supplies three
    // answers.
    rig.WriteFile("LONG.TXT", c.page_length == 1 ? Lines(1, 3) : Lines(1, 75));
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      rig.caller_line->add_bytes(seconds(1.0 + static_cast<double>(i)), c.answers.substr(i, 1));
    }
    rig.Run([&] {
      rig.d.run.PageLength = c.page_length;
      rig.display.MorePrompt = true;
      rig.display.ShowDisplayFile("LONG.TXT", 1);
    });
    EXPECT_EQ(rig.Sent(), c.sent) << c.what;
    EXPECT_EQ(rig.display.MorePrompt, c.more_after) << c.what;
  }
}

TEST(DisplayFileMore, ClearedByEqualsForLaterDisplaysAndKeepsTheAttribute) {
  DisplayRig rig;
  // The command 0x15 0x23 at the head of the file turns MorePrompt on, so the test does not set it
  // itself.
  rig.WriteFile("LONG.TXT", "\x15\x23" + Lines(1, 30));
  rig.caller_line->add_bytes(seconds(1), "=");
  rig.caller_line->add_bytes(seconds(2), "n");
  rig.Run([&] {
    rig.d.crt.SetTextAttr(0x1E);
    rig.display.ShowDisplayFile("LONG.TXT", 1);
    EXPECT_EQ(rig.d.crt.TextAttr(), 0x1E);
    // Drops what the first display sent, so that Sent holds the second alone; the n scheduled at
    // second 2 answers that one's prompt.
    rig.caller_line->clear_records();
    // The file sets the flag again at its start.
    rig.display.ShowDisplayFile("LONG.TXT", 1);
  });
  // The second display prompts again after its 22nd line.
  EXPECT_EQ(rig.Sent(), Shown(1, 22) + kMore + kNo);
}

// MorePrompt is off unless something sets it. No keys are scheduled, and a prompt would show up in
// the compared text.
TEST(DisplayFileMore, WithoutTheFlagALongFileScrollsThrough) {
  DisplayRig rig;
  rig.WriteFile("LONG.TXT", Lines(1, 200));
  rig.Run([&] { rig.display.ShowDisplayFile("LONG.TXT", 1); });
  EXPECT_EQ(rig.Sent(), Shown(1, 200));
}

struct CodeCase {
  const char* what;
  std::string file;
  std::string keys;  // from the caller, one a second
  std::string sent;
};

// Every case gets its own rig, so a selector, key list or queued key left by one case cannot
// affect the next.
void RunCodeCases(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) {
    DisplayRig rig;
    rig.WriteFile("CODES.TXT", c.file);
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      rig.caller_line->add_bytes(seconds(1.0 + static_cast<double>(i)), c.keys.substr(i, 1));
    }
    rig.Run([&] { rig.display.ShowDisplayFile("CODES.TXT", 1); });
    EXPECT_EQ(rig.Sent(), c.sent) << c.what;
  }
}

// The values come from the rig: port 1, 2400 baud and a deadline 3600 seconds ahead, hence 60
// minutes. Literals are split before letters such as B because a hex escape would swallow them as
// further digits, and the s suffix keeps the text behind a zero byte.
TEST(DisplayFileCodes, CallerDataAndDroppedCodes) {
  RunCodeCases({
      {"user name", "Hi \x15\x07!", "", "Hi Ann Lee!"},
      {"unknown code: both bytes go",
       "A\x15\x99"
       "B\x15\x00"
       "C"s,
       "", "ABC"},
      {"date of the last clock reading", "\x15\x0D", "", "02/03/1996"},
      {"port, speed and minutes left", "\x15\x08/\x15\x0A/\x15\x0E", "", "1/2400/60"},
      {"stop",
       "A\x15\x03"
       "B",
       "", "A"},
      {"last key before any is taken writes nothing",
       "A\x15\x16"
       "B",
       "", "AB"},
      {"a key, then the key written", "\x15\x0C\x15\x16", "q", "q"},
  });
}

TEST(DisplayFileCodes, ConditionsShowOrSkipTheRestOfALine) {
  // 0x0C takes a key and 0x15 0x15 compares it, ignoring case, with the list YN. On a match the
  // rest of the line is shown; otherwise it is skipped together with its line end, so x leaves
  // only "next".
  const std::string yn = "\x15\x0C\x15\x15YN rest\r\nnext\r\n";
  RunCodeCases({
      {"Y", yn, "Y", "rest\r\r\nnext\r\r\n"},
      {"y", yn, "y", "rest\r\r\nnext\r\r\n"},
      {"n", yn, "n", "rest\r\r\nnext\r\r\n"},
      {"x", yn, "x", "next\r\r\n"},
      // A parameter that ends a line conditions the next line.
      {"missing file", "\x15\x18NOFILE.TXT\r\nhidden\r\nshown\r\n", "", "shown\r\r\n"},
      {"selector 1 against 2",
       "\x15\x26"
       "2\r\nhidden\r\nshown\r\n",
       "", "shown\r\r\n"},
      {"selector set to 2",
       "\x15\x27"
       "2 \x15\x26"
       "2 yes\r\n",
       "", "yes\r\r\n"},
      // The list of keys 0x0C takes: only A and B end the wait.
      {"valid keys",
       "\x15\x12"
       "ab \x15\x0C\x15\x16",
       "xzb", "b"},
      {"empty list of keys takes any key", "\x15\x12\r\n\x15\x0C\x15\x16", "x", "x"},
  });
}

// The byte after 0x16 0x01 is the attribute whatever its value. Were this 0x15 taken as a command
// start, it would swallow the H and the caller would get "i".
TEST(DisplayFileCodes, AttributeCodeCarriesA15hThrough) {
  DisplayRig rig;
  rig.WriteFile("ATTR.TXT", "\x16\x01\x15Hi");
  rig.Run([&] { rig.display.ShowDisplayFile("ATTR.TXT", 1); });
  EXPECT_EQ(rig.Sent(), "Hi");
  EXPECT_EQ(rig.t.row_text(1), "Hi");
  EXPECT_EQ(rig.t.attr_at(1, 1), 0x15);
  EXPECT_EQ(rig.t.attr_at(2, 1), 0x15);
}

// Targets are offsets from 0 in the text. In the first case A is at 0, the command at 1-2, its
// parameter and blank at 3-4, XY at 5-6 and B at 7. A target outside the text ends the display. In
// the call case the stop at 6 keeps the text from running on into S once the call has returned.
TEST(DisplayFileCodes, JumpsCallsAndReturns) {
  RunCodeCases({
      {"jump over XY",
       "A\x15\x17"
       "7 XYB",
       "", "AB"},
      {"jump beyond the end",
       "A\x15\x17"
       "999 B",
       "", "A"},
      {"jump before the text", "A\x15\x17-5 B", "", "A"},
      // The call goes to S at 8, whose return comes back to the byte after the parameter.
      {"call and return",
       "\x15\x22"
       "8 AB\x15\x03S\x15\x20",
       "", "SAB"},
      {"return without a call",
       "A\x15\x20"
       "B",
       "", "AB"},
  });
}

TEST(DisplayFileCodes, ParameterOverTheLimitKeepsPositionsRight) {
  // The queued keys are cut to 255, but every byte of the parameter is counted: a later
  // call comes back right behind its own parameter.
  const std::string queue = "\x15\x29" + std::string(300, 'x') + " ";
  const std::string call_head = "\x15\x22";
  const std::string rest = " ok\x15\x03";
  // 303 bytes of queue command, 2 of call head, 4 digits and 5 of rest put S at 314. Its return
  // lands at 310, on the o, behind the blank that ends the parameter.
  const std::size_t target = queue.size() + call_head.size() + 4 + rest.size();
  std::string digits = std::to_string(target);
  // The target was computed with four digits, so the number is padded to that width: 314 becomes
  // 0314. It has to stay below 10000 for this to hold.
  digits.insert(0, 4 - digits.size(), '0');
  RunCodeCases({{"long parameter", queue + call_head + digits + rest + "S\x15\x20", "", "Sok"}});
}

// 0x29 queues its text with | turned into CR, and 0x28 queues one character picked from its list,
// or nothing when the list is empty. That makes four keys plus one.
TEST(DisplayFileCodes, KeysQueuedAndFlushed) {
  DisplayRig rig;
  rig.WriteFile("KEYS.TXT",
                "\x15\x29"
                "ab|c\r\n\x15\x28xyz\r\n\x15\x28\r\nend\r\n");
  rig.WriteFile("FLUSH.TXT", "\x15\x1C");
  rig.t.type_at(seconds(0), "L");
  rig.caller_line->add_bytes(seconds(0), "R");
  rig.Run([&] {
    rig.d.m.delay_ms(100);  // both keys are in
    rig.display.ShowDisplayFile("KEYS.TXT", 1);
    const std::string queued = rig.d.in.PendingInput;
    ASSERT_EQ(queued.size(), 5U);
    EXPECT_EQ(queued.substr(0, 4), "ab\rc");
    EXPECT_NE(std::string("xyz").find(queued[4]), std::string::npos);
    ASSERT_TRUE(rig.d.in.KeyWaiting());
    // The flush has to empty three separate sources: the queue, the local keyboard and the
    // caller's port. The L and R typed at the start are still unread in the last two.
    rig.display.ShowDisplayFile("FLUSH.TXT", 1);
    EXPECT_TRUE(rig.d.in.PendingInput.empty());
    EXPECT_FALSE(rig.d.crt.KeyPressed());
    EXPECT_FALSE(rig.d.port.PortCharReady());
  });
  // Parameters that end their lines send nothing for them.
  EXPECT_EQ(rig.Sent(), "end\r\r\n");
}

// Two rigs with the same seed must pick the same eight keys.
TEST(DisplayFileCodes, RandomKeyFollowsTheSeed) {
  std::string file;
  for (int i = 0; i < 8; ++i) {
    file +=
        "\x15\x28"
        "abcdefgh\r\n";
  }
  std::string picks[2];
  for (std::string& picked : picks) {
    DisplayRig rig;
    rig.WriteFile("RAND.TXT", file);
    rig.Run([&] {
      rig.d.run.RandomSeed = 1234;  // set by the door's start-up, after the viewer is built
      rig.display.ShowDisplayFile("RAND.TXT", 1);
      picked = rig.d.in.PendingInput;
    });
  }
  EXPECT_EQ(picks[0], picks[1]);
  ASSERT_EQ(picks[0].size(), 8U);
  EXPECT_EQ(picks[0].find_first_not_of("abcdefgh"), std::string::npos);
  // At least one pick differs from the first, which shows that the generator moves on between
  // picks.
  EXPECT_NE(picks[0].find_first_not_of(picks[0][0]), std::string::npos);
}

// The viewer's own message ends in a plain CR LF, while lines from a file carry their extra CR.
// The line end behind the name only closes the parameter and is not sent.
TEST(DisplayFileNesting, MissingNestedFileLetsTheOuterGoOn) {
  RunCodeCases({{"missing", "before\r\n\x15\x21MISSING.TXT\r\nafter\r\n", "",
                 "before\r\r\nAn door display file (MISSING.TXT) not found!\r\nafter\r\r\n"}});
}

// The outer file turns the prompts on and the inner display inherits that. The line end after
// INNER.TXT is part of the command and is not counted, so O2 is the outer's second line end and
// prompts; O4 is its fourth, short of the next prompt at 6.
TEST(DisplayFileNesting, NInANestedDisplayEndsOnlyThatOne) {
  DisplayRig rig;
  rig.WriteFile("OUTER.TXT", "\x15\x23O1\r\n\x15\x21INNER.TXT\r\nO2\r\nO3\r\nO4\r\n");
  rig.WriteFile("INNER.TXT", "I1\r\nI2\r\nI3\r\n");
  rig.caller_line->add_bytes(seconds(1), "N");
  rig.caller_line->add_bytes(seconds(2), "y");
  rig.Run([&] {
    rig.d.run.PageLength = 4;  // prompts after line ends 2, 6 ...
    rig.display.ShowDisplayFile("OUTER.TXT", 1);
  });
  // Each display counts its own line ends: the outer prompts after its own second one.
  EXPECT_EQ(rig.Sent(), "O1\r\r\nI1\r\r\nI2\r\r\n" + kMore + kNo + "O2\r\r\n" + kMore + kYes +
                            "O3\r\r\nO4\r\r\n");
}

// Each level keeps its heap block while the nested one runs, which is what bounds the recursion.
// Just one message may appear, and all blocks must be back once the outermost display returns.
TEST(DisplayFileNesting, FileThatShowsItselfEndsWhenTheHeapRunsOut) {
  DisplayRig rig;
  rig.WriteFile("SELF.TXT", "\x15\x21SELF.TXT\r\n");
  rig.Run([&] {
    const uint32_t before = rig.t.m().heap().mem_avail();
    rig.display.ShowDisplayFile("SELF.TXT", 1);
    EXPECT_EQ(rig.t.m().heap().mem_avail(), before);
  });
  const std::string sent = rig.Sent();
  // The deepest display finds no room, or no file handle, and says so; all return.
  EXPECT_TRUE(sent == "Out of memory to display file!\r\n" ||
              sent == "An door display file (SELF.TXT) not found!\r\n")
      << sent;
}

// An underscore in the parameter stands for a blank, since a real blank ends it. The script writes
// each argument it gets in brackets to argv.txt beside itself, so the expected text shows exactly
// where the arguments were split.
TEST(DisplayFileProgram, RunsTheNamedProgramWithItsArgumentsAndRestoresTheScreen) {
  struct Case {
    std::string parameter;
    std::string argv;
  };
  const std::vector<Case> cases{
      {"C:\\BIN\\GAME.EXE_/N1", "[/N1]"},
      // The text after the program is arguments only: nothing interprets it.
      {"C:\\BIN\\GAME.EXE_a;b_$(touch_HACKED)_`id`", "[a;b][$(touch][HACKED)][`id`]"},
      {"C:\\BIN\\GAME.EXE", ""},
  };
  for (const Case& c : cases) {
    DisplayRig rig;
    std::filesystem::create_directory(rig.root() / "BIN");
    rig.WriteScript("BIN/GAME.EXE",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$(dirname "
                    "\"$0\")/argv.txt\"\n");
    rig.WriteFile("RUN.TXT", "top\r\n\x15\x1D" + c.parameter + " after\r\n");
    rig.Run([&] {
      rig.display.ShowDisplayFile("RUN.TXT", 1);
      EXPECT_EQ(rig.d.crt.Window().bottom, 25);
    });
    std::ifstream recorded(rig.root() / "BIN" / "argv.txt");
    std::stringstream argv;
    argv << recorded.rdbuf();
    EXPECT_EQ(argv.str(), c.argv) << c.parameter;
    // A shell reading the argument text could have run the touch in it and left this file.
    EXPECT_FALSE(std::filesystem::exists(rig.root() / "HACKED"));
    EXPECT_EQ(rig.Sent(), "top\r\r\nafter\r\r\n");
    EXPECT_EQ(rig.t.row_text(1), "top");  // the screen came back
    EXPECT_EQ(rig.t.row_text(2), "after");
  }
}

}  // namespace
}  // namespace display_test
