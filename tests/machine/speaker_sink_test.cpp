// The speaker on the host: the square wave, its placing on a live stream, the WAV file, the
// bell, the sound card, and the NATTERBY_SPEAKER setting.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "machine/host/alsa_speaker.h"
#include "machine/host/bell_speaker.h"
#include "machine/host/scripted_console.h"
#include "machine/host/speaker_factory.h"
#include "machine/host/square_wave.h"
#include "machine/host/tone_stream.h"
#include "machine/host/wav_speaker.h"
#include "machine/settings.h"
#include "testing/temp_folder.h"

namespace machine::host {
namespace {

constexpr Micros ms(int64_t n) {
  return Micros{n * 1000};
}

// Sign changes in a block of samples: two a period.
int sign_changes(const std::vector<int16_t>& s) {
  int n = 0;
  for (std::size_t i = 1; i < s.size(); ++i) {
    n += (s[i] > 0) != (s[i - 1] > 0) && s[i] != 0 && s[i - 1] != 0;
  }
  return n;
}

// First and one-past-last sounding sample.
std::pair<std::size_t, std::size_t> sounding_span(const std::vector<int16_t>& s) {
  std::size_t first = s.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 0) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return {first, last};
}

// A folder for the WAV files, named as paths below it are.
class TempDir {
 public:
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return folder_.path() / name;
  }

 private:
  rig::TempFolder folder_{"natterby-speaker"};
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b.at(at)) |
                               (static_cast<uint8_t>(b.at(at + 1)) << 8) |
                               (static_cast<uint8_t>(b.at(at + 2)) << 16)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b.at(at + 3))) << 24);
}

std::vector<int16_t> wav_samples(const std::string& b) {
  std::vector<int16_t> s;
  for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
    s.push_back(static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8))));
  }
  return s;
}

TEST(SpeakerSink, SquareWaveHasTheFrequencyItIsGiven) {
  SquareWave wave(22050);
  std::vector<int16_t> second(22050);
  for (const uint32_t hz : {19U, 440U, 1000U, 5000U}) {
    wave.set_hz(hz);
    wave.render(second);
    EXPECT_NEAR(sign_changes(second), 2 * static_cast<int>(hz), 2) << hz;
  }
  // Above half the sample rate the samples cannot carry the tone: silence, not a false pitch.
  for (const uint32_t hz : {0U, 11025U, 1193182U}) {
    wave.set_hz(hz);
    wave.render(second);
    EXPECT_EQ(sounding_span(second).second, 0U) << hz;
  }
}

TEST(SpeakerSink, StreamKeepsToneLengthsAfterItsLead) {
  constexpr uint32_t kRate = 48000;
  constexpr uint32_t kLead = 2400;  // 50 ms
  ToneStream stream(kRate, kLead, kRate / 2);
  EXPECT_TRUE(stream.idle());
  // A 10 ms click, then a 100 ms tone 200 ms later, each added as the program makes it:
  // blocks of 10 ms, the machine's clock keeping pace with them.
  const std::vector<std::pair<Micros, uint32_t>> changes{
      {ms(100), 6000}, {ms(110), 0}, {ms(310), 440}, {ms(410), 0}};
  std::vector<int16_t> out;
  std::vector<int16_t> block(480);
  std::size_t next = 0;
  for (int i = 0; i < 60; ++i) {
    while (next < changes.size() && changes[next].first <= ms(i * 10)) {
      stream.add(changes[next].first, changes[next].second);
      ++next;
    }
    stream.render(block);
    out.insert(out.end(), block.begin(), block.end());
  }
  const std::size_t click = 100 * 48 + kLead;  // the click arrives before block 10
  EXPECT_EQ(sounding_span(std::vector<int16_t>(out.begin(), out.begin() + click + 4800)),
            (std::pair<std::size_t, std::size_t>{click, click + 480}));
  const std::size_t later = click + 4800;
  const auto tone = sounding_span(
      std::vector<int16_t>(out.begin() + static_cast<std::ptrdiff_t>(later), out.end()));
  EXPECT_EQ(tone.first + later, click + 210 * 48);
  EXPECT_NEAR(static_cast<double>(tone.second - tone.first), 100 * 48, 55);  // to the last edge
  EXPECT_FALSE(stream.idle());  // silent, but not yet for half a second
  for (int i = 0; i < 60; ++i) stream.render(block);
  EXPECT_TRUE(stream.idle());
}

TEST(SpeakerSink, StreamPlaysALateChangeAtOnceAndDrawsInOneFarAhead) {
  constexpr uint32_t kLead = 2400;
  ToneStream stream(48000, kLead, 24000);
  std::vector<int16_t> block(480);
  stream.add(ms(1000), 440);
  stream.render(block);
  // The tone's end was stamped 1 ms after its start but arrives after its samples were due.
  for (int i = 0; i < 10; ++i) stream.render(block);
  stream.add(ms(1001), 0);
  stream.render(block);
  EXPECT_EQ(sounding_span(block).second, 0U);
  // A clock far ahead of the card: the next tone lands a lead time on, not seconds later.
  stream.add(ms(60000), 1000);
  std::vector<int16_t> out;
  for (int i = 0; i < 10; ++i) {
    stream.render(block);
    out.insert(out.end(), block.begin(), block.end());
  }
  EXPECT_EQ(sounding_span(out).first, kLead);
}

TEST(SpeakerSink, WavFileHoldsTheToneLaidOutByMachineTime) {
  TempDir dir;
  const auto path = dir / "page.wav";
  {
    auto wav = WavSpeaker::create(path.string());
    ASSERT_NE(wav, nullptr);
    wav->set_tone(ms(100), 0);  // silence before the first tone is not written
    wav->set_tone(ms(2000), 440);
    wav->set_tone(ms(3100), 0);
    wav->set_tone(ms(3200), 880);  // after 100 ms of silence
    wav->set_tone(ms(3300), 0);
    wav->set_tone(ms(9000), 0);  // the end: silence after the last tone is not written
  }
  const std::string bytes = read_all(path);
  ASSERT_GE(bytes.size(), 44U);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(bytes, 24), 22050U);
  EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
  const std::vector<int16_t> samples = wav_samples(bytes);
  EXPECT_EQ(samples.size(), 1300U * 22050 / 1000);
  const std::vector<int16_t> first(samples.begin(), samples.begin() + 1100 * 22050 / 1000);
  EXPECT_NEAR(sign_changes(first), 2 * 440 * 1.1, 2);
  EXPECT_EQ(sounding_span(std::vector<int16_t>(samples.begin() + 1100 * 22050 / 1000,
                                               samples.begin() + 1200 * 22050 / 1000))
                .second,
            0U);
}

TEST(SpeakerSink, WavFileRunsToTheProgramsEndWithLongSilencesShortened) {
  struct Case {
    int end_ms;
    std::size_t samples_ms;
  };
  for (const Case c : {Case{1400, 400}, Case{3'600'000, 100 + 500}}) {
    TempDir dir;
    const auto path = dir / "end.wav";
    {
      auto wav = WavSpeaker::create(path.string(), ms(500));
      wav->set_tone(ms(1000), 440);
      wav->set_tone(ms(1100), 0);
      wav->finish(ms(c.end_ms));  // a closing pause, then the program ends
    }
    EXPECT_EQ(wav_samples(read_all(path)).size(), c.samples_ms * 22050 / 1000) << c.end_ms;
  }
  TempDir dir;
  const auto silent = dir / "silent.wav";
  WavSpeaker::create(silent.string())->finish(ms(5000));
  EXPECT_TRUE(wav_samples(read_all(silent)).empty());
}

TEST(SpeakerSink, WavFileShortensLongSilences) {
  TempDir dir;
  const auto path = dir / "long.wav";
  {
    auto wav = WavSpeaker::create(path.string(), ms(500));
    wav->set_tone(ms(0), 440);
    wav->set_tone(ms(100), 0);
    wav->set_tone(ms(3'600'000), 440);  // an hour later
    wav->set_tone(ms(3'600'100), 0);
  }
  EXPECT_EQ(wav_samples(read_all(path)).size(), 700U * 22050 / 1000);
}

TEST(SpeakerSink, WavOfA440HzToneMeasuresSoWithSox) {
  if (std::system("command -v sox > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const auto path = dir / "tone.wav";
  {
    auto wav = WavSpeaker::create(path.string());
    wav->set_tone(ms(0), 440);
    wav->set_tone(ms(1100), 0);
  }
  const auto report = dir / "stat.txt";
  const std::string command =
      "sox '" + path.string() + "' -n stat > '" + report.string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string stat = read_all(report);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Length \(seconds\):\s+([0-9.]+))"))) << stat;
  EXPECT_NEAR(std::stod(m[1]), 1.1, 0.01);
  // sox's rough frequency reads a square wave's edges as a higher pitch: take the peak of its
  // spectrum instead.
  const auto spectrum = dir / "spectrum.txt";
  const std::string spectrum_command =
      "sox '" + path.string() + "' -n stat -freq > '" + spectrum.string() + "' 2>&1";
  ASSERT_EQ(std::system(spectrum_command.c_str()), 0);
  std::ifstream lines(spectrum);
  double peak_hz = 0;
  double peak_power = -1;
  for (std::string line; std::getline(lines, line);) {
    double hz = 0;
    double power = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &hz, &power) == 2 && power > peak_power) {
      peak_power = power;
      peak_hz = hz;
    }
  }
  EXPECT_NEAR(peak_hz, 440, 6);
}

TEST(SpeakerSink, BellRingsOnceAtEachToneStart) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, uint32_t>> changes;  // micros, Hz
    int rings;
  };
  const std::vector<Case> cases{
      {"one tone", {{0, 440}, {1'100'000, 0}}, 1},
      {"two tones a tick apart", {{0, 440}, {55'000, 0}, {55'010, 880}, {110'000, 0}}, 2},
      // The old count sounds between the gate write and the command byte.
      {"a tone after a tone, with the old count's moment",
       {{0, 440},
        {1'100'000, 0},
        {1'100'005, 440},
        {1'100'006, 0},
        {1'100'008, 880},
        {2'200'000, 0}},
       2},
      {"a change of pitch while sounding", {{0, 440}, {500'000, 880}, {1'000'000, 0}}, 1},
      {"silence only", {{0, 0}}, 0},
  };
  for (const Case& c : cases) {
    int rings = 0;
    BellSpeaker bell([&] { ++rings; });
    for (const auto& [at, hz] : c.changes) bell.set_tone(Micros{at}, hz);
    EXPECT_EQ(rings, c.rings) << c.what;
  }
}

TEST(SpeakerSink, SoundCardThatCannotBeOpenedGivesNothingAndTheFactoryTheBell) {
  EXPECT_EQ(make_alsa_speaker("natterby-no-such-device"), nullptr);
  ScriptedConsole console;
  HostSettings settings;
  settings.speaker = SpeakerKind::Alsa;
  settings.speaker_target = "natterby-no-such-device";
  auto speaker = make_speaker(settings, console);
  ASSERT_NE(speaker, nullptr);
  speaker->set_tone(ms(0), 440);
  EXPECT_EQ(console.bells(), 1);
}

TEST(SpeakerSink, SoundCardPlaysTheToneFromItsOwnThread) {
  // ALSA's file device takes samples like a card and writes them to a file.
  TempDir dir;
  const auto raw = dir / "card.raw";
  auto card = make_alsa_speaker("file:FILE=" + raw.string() + ",FORMAT=raw");
  if (card == nullptr) GTEST_SKIP() << "ALSA's file device is not available";
  // The tone's start and end are stamped with machine time and given at once: both fall within
  // the card's lead, so the card's thread lays them out by their stamps, not by when it takes
  // them. The card is closed once it has taken samples beyond the tone's end.
  constexpr int64_t kToneMs = 40;
  card->set_tone(ms(1000), 440);
  card->set_tone(ms(1000 + kToneMs), 0);
  const std::uintmax_t beyond_the_tone =
      std::uintmax_t{2} * 48 * 200;               // bytes of a fifth of a second
  for (int tries = 0; tries < 30'000; ++tries) {  // a wait for the card, not a time bound
    std::error_code error;
    const auto size = std::filesystem::file_size(raw, error);
    if (!error && size >= beyond_the_tone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  card.reset();

  const std::string bytes = read_all(raw);
  std::vector<int16_t> samples;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8))));
  }
  const auto [first, last] = sounding_span(samples);
  ASSERT_LT(first, last);
  EXPECT_LT(first, 48000U / 10);  // after the card's lead, well within a tenth of a second
  // In one piece, as long as it was stamped (a stop the thread took late would only lengthen
  // it, never shorten it), and at its pitch.
  const std::vector<int16_t> tone(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                  samples.begin() + static_cast<std::ptrdiff_t>(last));
  EXPECT_EQ(std::count(tone.begin(), tone.end(), int16_t{0}), 0);
  EXPECT_NEAR(static_cast<double>(tone.size()), kToneMs * 48.0, 48.0);
  EXPECT_NEAR(sign_changes(tone) * 48000.0 / 2 / static_cast<double>(tone.size()), 440, 15);
}

TEST(SpeakerSink, FactoryFollowsTheSetting) {
  TempDir dir;
  ScriptedConsole console;
  HostSettings settings;
  settings.speaker = SpeakerKind::None;
  EXPECT_EQ(make_speaker(settings, console), nullptr);
  settings.speaker = SpeakerKind::Bell;
  make_speaker(settings, console)->set_tone(ms(1), 440);
  EXPECT_EQ(console.bells(), 1);
  settings.speaker = SpeakerKind::Wav;
  settings.speaker_target = (dir / "out.wav").string();
  EXPECT_NE(dynamic_cast<WavSpeaker*>(make_speaker(settings, console).get()), nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir / "out.wav"));
  settings.speaker_target = (dir / "no-such-folder" / "out.wav").string();
  EXPECT_THROW((void)make_speaker(settings, console), SettingError);
}

TEST(SpeakerSink, SpeakerSettingForms) {
  const auto read = [](std::optional<std::string> value) {
    return read_settings(
        [value = std::move(value)](const std::string& name) -> std::optional<std::string> {
          if (name == "NATTERBY_SPEAKER") return value;
          return std::nullopt;
        });
  };
  struct Case {
    std::optional<std::string> value;
    SpeakerKind kind;
    std::string target;
  };
  const std::vector<Case> cases{
      {std::nullopt, SpeakerKind::Alsa, "default"},
      {"none", SpeakerKind::None, "default"},
      {"BELL", SpeakerKind::Bell, "default"},
      {"alsa", SpeakerKind::Alsa, "default"},
      {"alsa:hw:1,0", SpeakerKind::Alsa, "hw:1,0"},
      {"wav:/tmp/Page.wav", SpeakerKind::Wav, "/tmp/Page.wav"},
      {"WAV:page.wav", SpeakerKind::Wav, "page.wav"},
  };
  for (const Case& c : cases) {
    const Settings s = read(c.value);
    EXPECT_EQ(s.host.speaker, c.kind) << c.value.value_or("(unset)");
    EXPECT_EQ(s.host.speaker_target, c.target) << c.value.value_or("(unset)");
  }
  for (const char* bad : {"loud", "wav", "wav:", "alsa:", "bell:x", "none:", ""}) {
    try {
      (void)read(std::string(bad));
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const SettingError& e) {
      EXPECT_NE(std::string(e.what()).find("NATTERBY_SPEAKER"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("wav:PATH"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace machine::host
