// Reading script files as DOS text, the looping player's rewind, and the fatal stops.

#include "sound/sound_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/utilities.h"
#include "sound/parse_sound_line.h"
#include "testing/test_machine.h"
#include "tests/sound/script_folder.h"

namespace sound {
namespace {

using machine::rig::TestMachine;
using rig::ScriptFolder;

std::vector<std::string> LinesOf(const std::string& bytes, SoundPlayer player) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", bytes);
  TestMachine t(folder.Config());
  std::vector<std::string> lines;
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", player);
    while (HasSoundLineLeft(script) && lines.size() < 1000) lines.push_back(ReadSoundLine(script));
    CloseSoundScript(script);
  });
  return lines;
}

// The tones that lasted, without the moment's sound of the old count that the timer gives
// between the gate write and the command byte; and the speaker must end silent.
std::vector<uint32_t> Tones(TestMachine& t) {
  std::vector<uint32_t> tones;
  const auto& changes = t.speaker().changes();
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    if (changes[i].freq_hz != 0 && changes[i + 1].at - changes[i].at >= machine::Micros{1000}) {
      tones.push_back(changes[i].freq_hz);
    }
  }
  EXPECT_TRUE(changes.empty() || changes.back().freq_hz == 0);
  return tones;
}

TEST(SoundScript, LineEndsAndTheEndOfTheFile) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string many_lf_lines = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "WAIT 1\n";
    return s;
  }();
  const std::vector<Case> cases{
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\rB\r", {"A", "B"}},
      {"A\r\n\r\nB", {"A", "", "B"}},  // the last line needs no line end
      {"A\r\n\nB\r\n", {"A", "\nB"}},  // an LF not right after a CR is a character
      {"A\nB\r\n", {"A\nB"}},          // any CR: LF is a character throughout
      {"A\r\n\x1A"
       "B\r\n",
       {"A"}},  // nothing after the end mark is read
      {"A\x1A\r\n", {"A"}},
      {"\x1A", {}},
      {"", {}},
      // Written on Linux: no CR before the end, so LF ends the lines.
      {"A\nB\n", {"A", "B"}},
      {"A\n\nB", {"A", "", "B"}},
      {"A\nB\n\x1A\r\n", {"A", "B"}},  // a CR after the end mark does not count
      {many_lf_lines, std::vector<std::string>(100, "WAIT 1")},
      // A CR far beyond the first block still keeps the CR rule.
      {many_lf_lines + "\r\n", {(many_lf_lines).substr(0, 80)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinesOf(c.bytes, SoundPlayer::Looping), c.lines) << c.bytes;
  }
  // The single-pass player reads the same way, only with longer lines.
  EXPECT_EQ(LinesOf(many_lf_lines + "\r\n", SoundPlayer::SinglePass),
            (std::vector<std::string>{many_lf_lines.substr(0, 255)}));
}

TEST(SoundScript, LongLinesAreCutAndTheirRestPassedOver) {
  const std::string long_line(300, 'x');
  for (const SoundPlayer player : {SoundPlayer::Looping, SoundPlayer::SinglePass}) {
    EXPECT_EQ(LinesOf(long_line + "\r\nWAIT 1\r\n", player),
              (std::vector<std::string>{long_line.substr(0, LineLimit(player)), "WAIT 1"}));
    EXPECT_EQ(
        LinesOf("WAIT 1\n" + long_line + "\nWAIT 2", player),
        (std::vector<std::string>{"WAIT 1", long_line.substr(0, LineLimit(player)), "WAIT 2"}));
  }
}

TEST(SoundScript, LoopingDurationBeyondColumn80ComesFromTheCutText) {
  // "100" starts at column 79: the cut leaves "10". At column 81 nothing is left of it.
  const std::string partly = "TONE 440" + std::string(70, ' ') + "100";
  const std::string wholly = "TONE 440" + std::string(72, ' ') + "100";
  ScriptFolder folder;
  folder.Write("PAGE.SND", partly + "\r\n" + wholly + "\r\n");
  TestMachine t(folder.Config());
  std::vector<SoundLine> steps;
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    for (int i = 0; i < 2; ++i) {
      steps.push_back(ParseSoundLine(ReadSoundLine(script), SoundPlayer::Looping));
    }
  });
  EXPECT_EQ(steps, (std::vector<SoundLine>{{SoundKind::Tone, 440, 10}, {SoundKind::Tone, 440, 0}}));
}

TEST(SoundScript, LoopingPlayerStartsAgainAfterItsLastLine) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 250 10\r\n; a comment\r\nTONE 500 10");
  TestMachine t(folder.Config());
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    for (int i = 0; i < 4; ++i) {
      PlayNextSoundLine(script);
      RewindSoundScriptAtEnd(script);
    }
    // The rewind opens the file again by its name: a script changed meanwhile is read afresh.
    folder.Write("PAGE.SND", "TONE 1000 10\r\n");
    for (int i = 0; i < 3; ++i) {
      PlayNextSoundLine(script);
      RewindSoundScriptAtEnd(script);
    }
  });
  EXPECT_EQ(Tones(t), (std::vector<uint32_t>{250, 500, 250, 500, 1000}));
}

TEST(SoundScript, BytesAfterTheEndMarkNeverPlay) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 440 10\r\n\x1ATONE 880 10\r\n");
  TestMachine t(folder.Config());
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    for (int i = 0; i < 3; ++i) {
      PlayNextSoundLine(script);
      RewindSoundScriptAtEnd(script);
    }
  });
  EXPECT_EQ(Tones(t), (std::vector<uint32_t>{440, 440, 440}));
}

TEST(SoundScript, LinuxScriptPlaysLineByLine) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 250 10\nWAIT 10\nTONE 500 10\n");
  TestMachine t(folder.Config());
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    for (int i = 0; i < 4; ++i) {
      PlayNextSoundLine(script);
      RewindSoundScriptAtEnd(script);
    }
  });
  EXPECT_EQ(Tones(t), (std::vector<uint32_t>{250, 500, 250}));
}

TEST(SoundScript, EmptyScriptPlaysSilenceAtOnceEachCycle) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", "");
  TestMachine t(folder.Config());
  machine::Micros spent{};
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    const machine::Micros start = t.m().now();
    for (int i = 0; i < 5; ++i) {
      PlayNextSoundLine(script);
      RewindSoundScriptAtEnd(script);
    }
    spent = t.m().now() - start;
  });
  EXPECT_TRUE(t.speaker().changes().empty());
  EXPECT_LT(spent, machine::Micros{1000});
}

TEST(SoundScript, NatterbyUpperCasingTakesAccentedLettersAsTheirPlainOnes) {
  ScriptFolder folder;
  folder.Write("PAGE.SND",
               "t\x93n\x8a 440 10\r\nw\x85it 10\r\n");  // ô è à: O E A in the country table
  for (const bool natterby : {true, false}) {
    TestMachine t(folder.Config());
    std::vector<SoundKind> kinds;
    t.run([&] {
      runtime::DosCalls dos(t.m());
      runtime::ConsoleFacility crt(t.m());
      runtime::Utilities utilities(dos, crt);
      utilities.ObtainCountryTable();
      UpCaseFn upcase = UpCaseLetter;
      if (natterby) upcase = [&](uint8_t c) { return utilities.UpCaseChar(c); };
      SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping, upcase);
      for (int i = 0; i < 2; ++i) {
        kinds.push_back(
            ParseSoundLine(ReadSoundLine(script), SoundPlayer::Looping, script.UpCase()).kind);
      }
    });
    const std::vector<SoundKind> expected =
        natterby ? std::vector<SoundKind>{SoundKind::Tone, SoundKind::Wait}
                 : std::vector<SoundKind>{SoundKind::Skip, SoundKind::Skip};
    EXPECT_EQ(kinds, expected) << (natterby ? "NATTERBY" : "a-z only");
  }
}

TEST(SoundScript, ScriptThatCannotBeOpenedIsARunTimeError) {
  struct Case {
    const char* path;
    int code;
  };
  for (const Case& c : {Case{"PAGE.SND", 2}, Case{"NOSUCH\\PAGE.SND", 3}}) {
    for (const SoundPlayer player : {SoundPlayer::Looping, SoundPlayer::SinglePass}) {
      ScriptFolder folder;
      TestMachine t(folder.Config());
      bool returned = false;
      const int code = t.run([&] {
        runtime::DosCalls dos(t.m());
        SoundScript script = OpenSoundScript(dos, c.path, player);
        returned = true;
      });
      EXPECT_EQ(code, c.code) << c.path;
      EXPECT_FALSE(returned);
      char expected[32];
      std::snprintf(expected, sizeof expected, "Runtime error %03d at ", c.code);
      EXPECT_NE(t.screen_text().find(expected), std::string::npos) << t.screen_text();
    }
  }
}

TEST(SoundScript, RewindOfAScriptRemovedMeanwhileIsARunTimeError) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 440 10\r\n");
  TestMachine t(folder.Config());
  int cycles = 0;
  const int code = t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    folder.Remove("PAGE.SND");
    for (;; ++cycles) {
      PlayNextSoundLine(script);
      RewindSoundScriptAtEnd(script);
    }
  });
  EXPECT_EQ(code, 2);
  EXPECT_EQ(cycles, 0);  // the open file still played its line; the reopen failed
  EXPECT_EQ(Tones(t), (std::vector<uint32_t>{440}));
  EXPECT_NE(t.screen_text().find("Runtime error 002 at "), std::string::npos);
}

}  // namespace
}  // namespace sound
