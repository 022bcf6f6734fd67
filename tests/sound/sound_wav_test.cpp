// A script played by the looping player on the virtual clock into a WAV file: the file holds
// the tones at their machine-time lengths.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "machine/host/scripted_console.h"
#include "machine/host/signal_watcher.h"
#include "machine/host/wav_speaker.h"
#include "machine/machine.h"
#include "runtime/dos_calls.h"
#include "sound/sound_script.h"
#include "tests/sound/script_folder.h"

namespace sound {
namespace {

// Plays a two-line script three times over on a machine with scripted input and a WAV-writing
// speaker, then measures the sound in the finished file. Six play calls, each followed by the
// rewind check, give tone and wait in turn, so three runs of samples are expected. Length is
// checked in timer ticks, and pitch by counting sign changes.
TEST(SoundWav, LoopingToneOf100IsTwentyTicksOf440HzInTheFile) {
  rig::ScriptFolder folder;
  folder.Write("PAGE.SND", "TONE 440 100\r\nWAIT 20\r\n");
  const auto wav_path = folder.Path() / "page.wav";
  {
    machine::HostBackends host;
    auto console = std::make_unique<machine::host::ScriptedConsole>();
    // The raw pointer still reaches the console after ownership moves to host and then to the
    // machine, whose clock exists only once it is built.
    auto* console_ptr = console.get();
    host.console = std::move(console);
    host.speaker = machine::host::WavSpeaker::create(wav_path.string());
    ASSERT_NE(host.speaker, nullptr);
    machine::Machine m(folder.Config(), std::move(host));
    console_ptr->set_clock(&m.clock());
    EXPECT_EQ(m.run([&] {
      runtime::DosCalls dos(m);
      SoundScript script = OpenSoundScript(dos, "PAGE.SND", SoundPlayer::Looping);
      for (int i = 0; i < 6; ++i) {
        PlayNextSoundLine(script);
        RewindSoundScriptAtEnd(script);
      }
    }),
              0);
  }
  std::ifstream in(wav_path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 44U);

  // Runs of sound: the square wave never rests at 0 while it sounds.
  struct Run {
    std::size_t length = 0;
    int edges = 0;
  };
  std::vector<Run> runs;
  int16_t last = 0;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    // last starts at 0, so the first sounding sample opens a run before back() is used.
    if (s != 0 && last == 0) runs.emplace_back();
    if (s != 0) {
      ++runs.back().length;
      if (last != 0 && (s > 0) != (last > 0)) ++runs.back().edges;
    }
    last = s;
  }
  ASSERT_EQ(runs.size(), 3U);
  // About 1211 samples a tick, so 20 ticks are about 24222 samples.
  constexpr double kTickSamples = 22050 * 65536.0 / 1193182;
  EXPECT_GT(static_cast<double>(runs[0].length), 19 * kTickSamples);  // starts within a tick
  for (std::size_t i = 1; i < runs.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(runs[i].length), 20 * kTickSamples, 2) << i;
  }
  for (const Run& r : runs) {
    // One cycle has two edges: 967 edges in 24222 samples come to about 440 Hz.
    EXPECT_NEAR(r.edges * 22050.0 / 2 / static_cast<double>(r.length), 440, 2);
  }
}

}  // namespace
}  // namespace sound
