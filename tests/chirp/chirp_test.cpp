// !CHIRP from its command line to its exit code: the messages on CON, the play once through,
// and the keys that stop it.

#include "chirp/chirp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine/bios/keyboard.h"
#include "machine/dos/dos_files.h"
#include "machine/scan_codes.h"
#include "testing/test_machine.h"
#include "tests/sound/script_folder.h"

namespace chirp {
namespace {

using machine::Micros;
using machine::rig::TestMachine;
using sound::rig::ScriptFolder;
namespace key = machine::key;

// Runs !CHIRP on a test machine against scripts in a temporary folder and checks the exit code,
// the screen, the speaker's changes and the keys left over, all in the machine's own time. A test
// builds a ChirpRun, writes the script, schedules any keys or Ctrl-Break, and only then calls Run.
// Afterwards Tones turns the raw speaker changes into tones that lasted, and KeysLeft empties the
// keyboard buffer to show what the program did not take. Script lengths count in units of 10 ms,
// so TONE 440 100 is expected to last 1000 ms.
constexpr Micros ms(int64_t n) {
  return Micros{n * 1000};
}
// What the timer sounds for a frequency: its input clock over the whole divisor, rounded.
constexpr uint32_t Sounding(uint32_t freq_hz) {
  // The whole divisor shifts some pitches: 440 gives 2711 and sounds as 440, but 880 gives 1355
  // and sounds as 881. The frequency must not be zero.
  const uint32_t divisor = 1193181U / freq_hz;
  return (1193181U + divisor / 2) / divisor;
}

// A tone that lasted, as the speaker sounded it.
struct Sounded {
  uint32_t freq_hz;
  Micros start;
  Micros length;
};

// Switching the speaker on sounds the count still loaded for a moment before the new one is
// in, as on a PC; only tones that last a millisecond or more count.
std::vector<Sounded> Tones(TestMachine& t) {
  std::vector<Sounded> tones;
  const auto& changes = t.speaker().changes();
  // A change lasts until the next one, so the last has no length and is left out; the check after
  // the loop requires it to be silence. Writing the bound as i + 1 also keeps an empty list from
  // underflowing.
  for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
    const Micros length = changes[i + 1].at - changes[i].at;
    if (changes[i].freq_hz != 0 && length >= ms(1)) {
      tones.push_back({changes[i].freq_hz, changes[i].at, length});
    }
  }
  EXPECT_TRUE(changes.empty() || changes.back().freq_hz == 0) << "the speaker is left on";
  return tones;
}

// Popping removes the keys, so a second call on the same machine would find none.
std::vector<uint16_t> KeysLeft(TestMachine& t) {
  std::vector<uint16_t> keys;
  while (const auto k = t.m().keyboard().pop()) keys.push_back(*k);
  return keys;
}

// Allows 5 ms either way.
void ExpectNear(Micros actual, Micros expected) {
  EXPECT_NEAR(static_cast<double>(actual.count()), static_cast<double>(expected.count()), 5000.0)
      << "expected about " << expected.count() << " us";
}

class ChirpRun {
 public:
  explicit ChirpRun(std::vector<std::string> args) : t(Config(folder, std::move(args))) {}

  int Run() {
    Chirp chirp(t.m());
    return chirp.Run();
  }
  // As "> NUL" leaves it: the program's standard output goes nowhere.
  void RedirectStandardOutput() {
    machine::dos::DosFiles& files = t.m().dos_files();
    // DOS hands out the lowest free handle, so closing 1 first makes NUL come back as handle 1.
    // The second check confirms it.
    ASSERT_EQ(files.close(1), 0);
    ASSERT_EQ(files.open("NUL", 1).handle, 1);
  }

  // Must stay declared before t: the constructor passes it to Config while t is being built, and
  // members are initialised in order of declaration.
  ScriptFolder folder;
  TestMachine t;

 private:
  static machine::MachineConfig Config(const ScriptFolder& folder, std::vector<std::string> args) {
    machine::MachineConfig config = folder.Config();
    config.arguments = std::move(args);
    return config;
  }
};

TEST(Chirp, MessagesOnAClearedScreenEndWithZero) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, "Usage: !CHIRP <filename>"},
      {{"page.snd"}, "Error: PAGE.SND does not exist!"},
      {{"page.snd", "tone.snd"}, "Error: PAGE.SND does not exist!"},  // only the first counts
      {{""}, "Error:  does not exist!"},
      {{"sub"}, "Error: SUB does not exist!"},                  // a folder
      {{"*.snd"}, "Error: *.SND does not exist!"},              // wildcards are no name
      {{"caf\x82.snd"}, "Error: CAF\x82.SND does not exist!"},  // a-z only
  };
  // The expected screen is the same in both rounds, which shows that the messages do not depend on
  // standard output.
  for (const bool redirected : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = c.message + (redirected ? " (redirected)" : "");
      ChirpRun run(c.args);
      // The script really exists, so the case naming it second shows that it is ignored, and the
      // wildcard case has a file it could have matched.
      run.folder.Write("tone.snd", "TONE 440 100\r\n");
      std::filesystem::create_directory(run.folder.Path() / "sub");
      if (redirected) run.RedirectStandardOutput();
      // Something on the screen to clear, and the attribute it is cleared in.
      machine::Memory& mem = run.t.m().mem();
      // Each cell is a character byte followed by its attribute. 0x9E has the blink bit 0x80 set,
      // so the cleared screen should carry 0x9E & 0x7F = 0x1E.
      for (uint16_t cell = 0; cell < 80 * 25; ++cell) {
        mem.write8(machine::FarPtr{0xB800, static_cast<uint16_t>(cell * 2)}, 'x');
        mem.write8(machine::FarPtr{0xB800, static_cast<uint16_t>(cell * 2 + 1)}, 0x9E);
      }
      EXPECT_EQ(run.Run(), 0) << what;
      EXPECT_EQ(run.t.row_text(1), c.message) << what;
      EXPECT_EQ(run.t.screen_text(), c.message + std::string(24, '\n')) << what;
      EXPECT_EQ(run.t.attr_at(80, 25), 0x1E) << what;  // blink bit cleared
      EXPECT_TRUE(run.t.speaker().changes().empty()) << what;
    }
  }
}

TEST(Chirp, ReadOnlyScriptPlaysOnceWithItsLengths) {
  ChirpRun run({"tune.snd"});
  run.folder.Write("TUNE.SND",
                   "TONE 440 100\r\n; a pause\r\nWAIT 50\r\nTONE 880 20\r\nTONE 19 10\r\n"
                   "TONE 18 10\r\nTONE 660 10");
  // Without write permission, an open that also asks for writing would fail for an ordinary user.
  std::filesystem::permissions(run.folder.Path() / "TUNE.SND", std::filesystem::perms::owner_read);
  EXPECT_EQ(run.Run(), 0);
  const auto tones = Tones(run.t);
  // Five TONE lines give four tones: 18 Hz would need a divisor of 66287, more than the timer's 16
  // bits hold, while 19 Hz needs 62799 and fits.
  ASSERT_EQ(tones.size(), 4U);
  EXPECT_EQ(tones[0].freq_hz, Sounding(440));
  ExpectNear(tones[0].length, ms(1000));
  EXPECT_EQ(tones[1].freq_hz, Sounding(880));
  // 1000 ms of the first tone plus 500 ms for WAIT 50.
  ExpectNear(tones[1].start - tones[0].start, ms(1500));
  ExpectNear(tones[1].length, ms(200));
  EXPECT_EQ(tones[2].freq_hz, Sounding(19));
  ExpectNear(tones[2].length, ms(100));
  // 18 Hz is silent but still lasts its time.
  EXPECT_EQ(tones[3].freq_hz, Sounding(660));
  // 100 ms of 19 Hz plus 100 ms for the silent 18 Hz line.
  ExpectNear(tones[3].start - tones[2].start, ms(200));
  EXPECT_EQ(run.t.screen_text(), std::string(24, '\n'));  // nothing written
}

TEST(Chirp, TheSpeakerFallsSilentBetweenTwoTones) {
  ChirpRun run({"TWO.SND"});
  run.folder.Write("TWO.SND", "TONE 440 10\r\nTONE 880 10\r\n");
  EXPECT_EQ(run.Run(), 0);
  // Two tones also guarantee that the change at index 1, read next, exists.
  ASSERT_EQ(Tones(run.t).size(), 2U);
  // Left on, the second tone would only reload the divisor: 440 Hz straight to 880 Hz.
  EXPECT_EQ(run.t.speaker().changes()[1].freq_hz, 0U);
}

TEST(Chirp, EmptyScriptEndsAtOnceWithoutSound) {
  // Three ways to have nothing to play: no bytes at all, a Ctrl-Z that ends the text before its
  // TONE line, and lines that are only comments or blank.
  for (const std::string bytes : {"",
                                  "\x1A"
                                  "TONE 440 100\r\n",
                                  "; nothing\r\n\r\nREM\r\n"}) {
    ChirpRun run({"EMPTY.SND"});
    run.folder.Write("EMPTY.SND", bytes);
    // The key is there from the start and must still be there at the end, since no tone was played
    // after which keys are looked at.
    run.t.type_at(ms(0), "k");
    EXPECT_EQ(run.Run(), 0);
    EXPECT_TRUE(run.t.speaker().changes().empty());
    EXPECT_LT(run.t.m().now(), ms(50));
    EXPECT_EQ(KeysLeft(run.t), std::vector<uint16_t>{key::for_char('k')});
  }
}

TEST(Chirp, KeysWaitingAfterATonePlayStopTheScriptAndAreTaken) {
  struct Case {
    std::string what;
    std::vector<uint16_t> typed;
    std::vector<uint16_t> left;
  };
  // After the tone one key stops the play and one further read is made if something is waiting.
  // For a plain key that read takes the next key, so of a, b, c only c is left; F1 arrives as two
  // reads, so its own second half is taken and x stays.
  const std::vector<Case> cases{
      {"one key", {key::for_char('a')}, {}},
      {"the next key goes with it", {key::for_char('a'), key::for_char('b')}, {}},
      {"no more than that",
       {key::for_char('a'), key::for_char('b'), key::for_char('c')},
       {key::for_char('c')}},
      {"an extended key is one key", {key::kF1}, {}},
      {"its second half is the one more read",
       {key::kF1, key::for_char('x')},
       {key::for_char('x')}},
  };
  for (const Case& c : cases) {
    ChirpRun run({"PAGE.SND"});
    // The keys are already waiting during the 300 ms pause, yet the first tone still plays in
    // full, so the speaker stops at 300 + 1000 = 1300 ms.
    run.folder.Write("PAGE.SND", "WAIT 30\r\nTONE 440 100\r\nTONE 880 100\r\n");
    for (const uint16_t k : c.typed) run.t.key_at(ms(0), k);  // typed ahead
    EXPECT_EQ(run.Run(), 0) << c.what;
    const auto tones = Tones(run.t);
    ASSERT_EQ(tones.size(), 1U) << c.what;
    EXPECT_EQ(tones[0].freq_hz, Sounding(440)) << c.what;
    ExpectNear(run.t.speaker().changes().back().at, ms(1300));
    EXPECT_EQ(KeysLeft(run.t), c.left) << c.what;
  }
}

TEST(Chirp, AKeyDuringAToneEndsThePlayAfterThatTone) {
  ChirpRun run({"PAGE.SND"});
  run.folder.Write("PAGE.SND", "TONE 440 100\r\nTONE 550 100\r\nTONE 660 100\r\nTONE 770 100\r\n");
  // The second tone runs from 1000 to 2000 ms, so this key falls in its middle. The tone is still
  // finished, and the third never starts.
  run.t.key_at(ms(1500), key::kF10);
  EXPECT_EQ(run.Run(), 0);
  const auto tones = Tones(run.t);
  ASSERT_EQ(tones.size(), 2U);
  EXPECT_EQ(tones[1].freq_hz, Sounding(550));
  ExpectNear(run.t.speaker().changes().back().at, ms(2000));
  EXPECT_TRUE(KeysLeft(run.t).empty());
}

TEST(Chirp, KeysDuringPausesWaitForTheNextToneAndPausesAloneCannotBeStopped) {
  {
    ChirpRun run({"WAITS.SND"});
    run.folder.Write("WAITS.SND", "WAIT 100\r\nskip me\r\nWAIT 100\r\nWAIT 100\r\n");
    run.t.type_at(ms(500), "ab");
    EXPECT_EQ(run.Run(), 0);
    // Three pauses of 1000 ms each; the unknown line between them takes no time and does not end
    // the script.
    ExpectNear(run.t.m().now(), ms(3000));
    EXPECT_TRUE(run.t.speaker().changes().empty());
    EXPECT_EQ(KeysLeft(run.t), (std::vector<uint16_t>{key::for_char('a'), key::for_char('b')}));
  }
  {
    ChirpRun run({"MIXED.SND"});
    run.folder.Write("MIXED.SND", "WAIT 100\r\nTONE 440 50\r\nTONE 880 50\r\n");
    // Typed during the pause, which still runs its full 1000 ms. The key is acted on only after
    // the 440 Hz tone has lasted its 500 ms, so 880 Hz is not heard.
    run.t.type_at(ms(200), "a");
    EXPECT_EQ(run.Run(), 0);
    const auto tones = Tones(run.t);
    ASSERT_EQ(tones.size(), 1U);
    ExpectNear(tones[0].start, ms(1000));
    ExpectNear(tones[0].length, ms(500));
  }
}

TEST(Chirp, CtrlBreakDuringAToneEndsWith255) {
  ChirpRun run({"PAGE.SND"});
  run.folder.Write("PAGE.SND", "TONE 440 100\r\nTONE 880 100\r\n");
  run.t.break_at(ms(300));
  EXPECT_EQ(run.Run(), 255);
  EXPECT_EQ(run.t.row_text(1), "^C");
  const auto tones = Tones(run.t);
  ASSERT_EQ(tones.size(), 1U);
  // The break comes at 300 ms but the tone is not cut short; it ends the program only once the
  // full 1000 ms have passed.
  ExpectNear(tones[0].length, ms(1000));
}

TEST(Chirp, NoHandleForConIsARunTimeError) {
  ChirpRun run({"PAGE.SND"});
  run.folder.Write("PAGE.SND", "TONE 440 100\r\n");
  machine::dos::DosFiles& files = run.t.m().dos_files();
  // Uses up the free handles until an open fails, so none is left for the program's own open of
  // CON.
  while (files.open("NUL", 1).error == 0) {
  }
  EXPECT_EQ(run.Run(), 4);
  // Compares 21 characters, up to the space before the address, so the test does not depend on
  // where the error was raised.
  EXPECT_EQ(run.t.row_text(1).substr(0, 21), "Runtime error 004 at ");
  EXPECT_TRUE(run.t.speaker().changes().empty());
}

}  // namespace
}  // namespace chirp
