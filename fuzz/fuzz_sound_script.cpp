// The script reader over arbitrary files, for both players: lines within the limit, no line
// end or end mark inside a line, and a rewind that starts again at the first line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/dos_calls.h"
#include "sound/parse_sound_line.h"
#include "sound/sound_script.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void ReadAll(machine::rig::TestMachine& t, sound::SoundPlayer player, bool has_cr) {
  runtime::DosCalls dos(t.m());
  sound::SoundScript script = sound::OpenSoundScript(dos, "PAGE.SND", player);
  std::string first;
  bool have_first = false;
  for (int n = 0; n < 100000 && sound::HasSoundLineLeft(script); ++n) {
    const std::string line = sound::ReadSoundLine(script);
    Require(line.size() <= sound::LineLimit(player));
    Require(line.find('\x1A') == std::string::npos);
    Require(line.find(has_cr ? '\r' : '\n') == std::string::npos);
    (void)sound::ParseSoundLine(line, player);
    if (!have_first) first = line;
    have_first = true;
  }
  Require(!sound::HasSoundLineLeft(script));
  Require(sound::ReadSoundLine(script).empty());
  sound::RewindSoundScriptAtEnd(script);
  Require(sound::HasSoundLineLeft(script) == have_first);
  if (have_first) Require(sound::ReadSoundLine(script) == first);
  sound::CloseSoundScript(script);
}

// One machine for the whole run, as building one costs far more than reading a script: each
// input's file is written afresh, and after each the lowest free DOS handle must be the one
// the first input saw, so no input leaves a file open for the next.
struct Rig {
  machine::rig::TempFolder dir{"natterby-fuzz-sound"};
  machine::rig::TestMachine t{Config(dir)};
  int free_handle = -1;

  static machine::MachineConfig Config(const machine::rig::TempFolder& dir) {
    machine::MachineConfig config = machine::rig::default_test_config();
    config.drives[2] = dir.path().string();
    config.start_directory = dir.path().string();
    return config;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Rig rig;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // A new file each time: one truncated and written again is written out to the disk at once.
  std::filesystem::remove(rig.dir.path() / "PAGE.SND");
  std::ofstream(rig.dir.path() / "PAGE.SND", std::ios::binary) << bytes;
  const std::string text = bytes.substr(0, bytes.find('\x1A'));
  const bool has_cr = text.find('\r') != std::string::npos;

  Require(rig.t.run([&] {
    ReadAll(rig.t, sound::SoundPlayer::Looping, has_cr);
    ReadAll(rig.t, sound::SoundPlayer::SinglePass, has_cr);
    runtime::DosCalls dos(rig.t.m());
    const runtime::DosResult probe = dos.Open("PAGE.SND", 0);
    Require(probe.ok());
    if (rig.free_handle < 0) rig.free_handle = probe.value;
    Require(probe.value == rig.free_handle);
    Require(dos.Close(probe.value) == 0);
  }) == 0);
  return 0;
}
