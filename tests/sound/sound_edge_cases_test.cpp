// One table of script lines, each read and played by both players from a script file.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "sound/parse_sound_line.h"
#include "sound/sound_script.h"
#include "sound/sound_waits.h"
#include "sound/speaker_control.h"
#include "testing/test_machine.h"
#include "tests/sound/script_folder.h"

namespace sound {
namespace {

using machine::rig::TestMachine;
using rig::ScriptFolder;

// What a step did: its kind, the frequency heard (0: silent), and how long it lasted, in
// changes of the DOS hundredths field (looping player) or in milliseconds (single-pass).
struct Played {
  // The defaults describe a line that does nothing: skipped, silent, no time spent.
  SoundKind kind = SoundKind::Skip;
  uint32_t heard_hz = 0;
  uint32_t length = 0;

  friend bool operator==(const Played&, const Played&) = default;
};

std::ostream& operator<<(std::ostream& os, const Played& p) {
  // Indexed by the enumerator's value, so the names must stand in the order of SoundKind.
  static constexpr const char* kNames[] = {"Tone", "Wait", "Skip"};
  return os << kNames[static_cast<int>(p.kind)] << " " << p.heard_hz << " Hz, " << p.length;
}

// The first frequency other than 0 that the speaker took, or 0 if it stayed silent throughout.
uint32_t FirstHeard(TestMachine& t) {
  for (const auto& change : t.speaker().changes()) {
    if (change.freq_hz != 0) return change.freq_hz;
  }
  return 0;
}

// Counts how often DL, the hundredths from DOS function 2Ch, differs from the reading before it.
// Readings of 10, 10, 15, 21 give 2; the first has nothing to compare with, and equal ones in a
// row add nothing.
uint32_t HundredthsChanges(const machine::Trace& trace) {
  uint32_t changes = 0;
  int seen = -1;
  for (const auto& call : trace.interrupt_calls) {
    if (call.vector != 0x21 || call.in.ax.h() != 0x2C) continue;
    const int now = call.out.dx.l();
    if (seen >= 0 && now != seen) ++changes;
    seen = now;
  }
  return changes;
}

bool ReadTheClock(const machine::Trace& trace) {
  for (const auto& call : trace.interrupt_calls) {
    if (call.vector == 0x21 && call.in.ax.h() == 0x2C) return true;
  }
  return false;
}

// The looping player's step is judged by its traces alone: no clock reading means Skip, a clock
// reading with a write to port 61h, the speaker gate, means Tone, and without that write Wait. A
// tone too low to be heard thus still counts as a Tone.
Played PlayLooping(const std::string& line) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", line + "\r\n");
  TestMachine t(folder.Config());
  SoundKind kind = SoundKind::Skip;
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    // Tracing covers just the one step, so calls made while opening the script cannot count as
    // part of it.
    t.m().trace().enabled = true;
    PlayNextSoundLine(script);
    t.m().trace().enabled = false;
    const auto& writes = t.m().trace().port_writes;
    const bool gate_written =
        std::any_of(writes.begin(), writes.end(), [](const auto& w) { return w.port == 0x61; });
    if (ReadTheClock(t.m().trace())) kind = gate_written ? SoundKind::Tone : SoundKind::Wait;
  });
  return Played{kind, FirstHeard(t), HundredthsChanges(t.m().trace())};
}

// The single-pass player's step as !CHIRP performs it, without its key test.
Played PlaySinglePass(const std::string& line) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", line + "\r\n");
  TestMachine t(folder.Config());
  Played played;
  t.run([&] {
    runtime::DosCalls dos(t.m());
    runtime::ConsoleFacility crt(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::SinglePass);
    const SoundLine step = ParseSoundLine(ReadSoundLine(script), SoundPlayer::SinglePass);
    // Taken after the line is read and parsed, so the length holds only the sound, the wait and
    // the switching off.
    const machine::Micros start = t.m().now();
    if (step.kind == SoundKind::Tone) SpeakerOn(t.m(), step.frequency);
    if (step.kind != SoundKind::Skip) DelayWait(crt, step.duration);
    SpeakerOff(t.m());
    played.kind = step.kind;
    // Microseconds to whole milliseconds, with the remainder dropped.
    played.length = static_cast<uint32_t>((t.m().now() - start).count() / 1000);
  });
  played.heard_hz = FirstHeard(t);
  return played;
}

struct Case {
  std::string line;
  Played looping;
  Played single_pass;
};

constexpr SoundKind kTone = SoundKind::Tone;
constexpr SoundKind kWait = SoundKind::Wait;
constexpr SoundKind kSkip = SoundKind::Skip;

// Both players keep the low 16 bits of a duration: 70000 becomes 4464 and -1 becomes 65535. The
// looping player counts one clock change for every full 5 units, so 100 gives 20, 4 gives 0 and
// 4464 gives 892. The single-pass player multiplies by 10 and cuts to 16 bits again: 7000 gives
// 70000, which leaves 4464 ms. As for pitch, the timer's divisor has 16 bits: 1193180 / 18 = 66287
// does not fit and stays silent, while 19 Hz gives 62798 and sounds.
TEST(SoundEdgeCases, BothPlayersReadAndTimeEachLine) {
  const std::vector<Case> cases{
      {"tone 440 100", {kTone, 440, 20}, {kTone, 440, 1000}},
      {"   TONE   440    100   ", {kTone, 440, 20}, {kSkip, 0, 0}},
      // Gaps of 3 and 4 blanks fold to 2 each: word 2 is empty, word 3 is 440.
      {"TONE   440    100", {kTone, 440, 20}, {kTone, 0, 4400}},
      {"WAIT 4", {kWait, 0, 0}, {kWait, 0, 40}},
      {"WAIT 100", {kWait, 0, 20}, {kWait, 0, 1000}},
      {"WAIT 7000", {kWait, 0, 1400}, {kWait, 0, 4464}},
      {"WAIT 70000", {kWait, 0, 892}, {kWait, 0, 44640}},
      {"WAIT -1", {kWait, 0, 13107}, {kWait, 0, 65526}},
      {"WAIT -$1", {kWait, 0, 13107}, {kWait, 0, 65526}},
      {"WAIT $FFFF0064", {kWait, 0, 20}, {kWait, 0, 1000}},
      {"WAIT $100000000", {kWait, 0, 0}, {kWait, 0, 0}},
      {"WAIT 2147483648", {kWait, 0, 0}, {kWait, 0, 0}},
      {"TONE $1B8 50", {kTone, 440, 10}, {kTone, 440, 500}},
      {"TONE 18 100", {kTone, 0, 20}, {kTone, 0, 1000}},
      {"TONE 19 100", {kTone, 19, 20}, {kTone, 19, 1000}},
      {"TONE 440", {kTone, 440, 0}, {kTone, 440, 0}},
      {"TONE", {kTone, 0, 0}, {kTone, 0, 0}},
      {"WAIT 100x", {kWait, 0, 0}, {kWait, 0, 0}},
      {"WAIT 1.5", {kWait, 0, 0}, {kWait, 0, 0}},
      {"WAIT 100\t", {kWait, 0, 0}, {kWait, 0, 1000}},
      {"WAIT 1_00", {kWait, 0, 0}, {kWait, 0, 1000}},
      // The printable bytes the single-pass player keeps end at '^' and start again at 'a'.
      {"WAIT 1^00", {kWait, 0, 0}, {kWait, 0, 0}},
      {"WAIT 1`00", {kWait, 0, 0}, {kWait, 0, 1000}},
      // 16 characters: the single-pass player keeps 15 of them.
      {"WAIT 0000000000001000", {kWait, 0, 200}, {kWait, 0, 1000}},
      {"TONE 440 100 then a comment", {kTone, 440, 20}, {kTone, 440, 1000}},
      {"TONE440 100", {kSkip, 0, 0}, {kSkip, 0, 0}},
      {"; TONE 440 100", {kSkip, 0, 0}, {kSkip, 0, 0}},
      {"REM TONE 440 100", {kSkip, 0, 0}, {kSkip, 0, 0}},
      {"", {kSkip, 0, 0}, {kSkip, 0, 0}},
      {"      ", {kSkip, 0, 0}, {kSkip, 0, 0}},
  };
  for (const Case& c : cases) {
    // Each call makes its own folder and machine, so no line inherits a clock, trace or speaker
    // state from another.
    EXPECT_EQ(PlayLooping(c.line), c.looping) << "looping: '" << c.line << "'";
    EXPECT_EQ(PlaySinglePass(c.line), c.single_pass) << "single-pass: '" << c.line << "'";
  }
}

TEST(SoundEdgeCases, LoopingToneOf100LastsTwentyTicks) {
  ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 440 100\r\n");
  TestMachine t(folder.Config());
  t.run([&] {
    runtime::DosCalls dos(t.m());
    SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
    PlayNextSoundLine(script);
  });
  const auto& changes = t.speaker().changes();
  // Exactly one change to 440 Hz and one to silence; the assertion also guards the indexing below.
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0].freq_hz, 440U);
  EXPECT_EQ(changes[1].freq_hz, 0U);
  // One tick of the PC timer in microseconds, about 18.2 to the second. Twenty of them are
  // 1098500, so a tone of 100 lasts about 1.1 seconds.
  const auto tick = machine::Micros{54925};
  // The tone can start anywhere within a tick, so the first of its twenty may be cut short: more
  // than 19 full ticks must pass, and at most 20 with 100 microseconds to spare.
  EXPECT_GT(changes[1].at - changes[0].at, 19 * tick);
  EXPECT_LE(changes[1].at - changes[0].at, 20 * tick + machine::Micros{100});
}

}  // namespace
}  // namespace sound
