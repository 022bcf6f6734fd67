#include "chirp/play_script.h"

#include "runtime/console_facility.h"
#include "sound/parse_sound_line.h"
#include "sound/sound_script.h"
#include "sound/sound_waits.h"
#include "sound/speaker_control.h"

namespace chirp {
namespace {

using sound::SoundPlayer;

// Takes the key that stopped the play and, when one follows at once, the next: the second
// half of an extended key must not reach the next program of a batch file.
void TakeStoppingKey(runtime::ConsoleFacility& crt) {
  crt.ReadKey();
  if (crt.KeyPressed()) crt.ReadKey();
}

}  // namespace

PlayEnd PlaySoundScript(runtime::ConsoleFacility& crt, runtime::DosCalls& dos,
                        std::string_view name) {
  machine::Pc& m = crt.machine();
  sound::SoundScript script = sound::OpenSoundScript(dos, name, SoundPlayer::SinglePass);
  while (sound::HasSoundLineLeft(script)) {
    const sound::SoundLine line =
        sound::ParseSoundLine(sound::ReadSoundLine(script), SoundPlayer::SinglePass);
    switch (line.kind) {
      case sound::SoundKind::Tone:
        sound::SpeakerOn(m, line.frequency);
        sound::DelayWait(crt, line.duration);
        // Keys are looked at only here, so a run of pauses cannot be cut short.
        if (crt.KeyPressed()) {
          sound::SpeakerOff(m);
          TakeStoppingKey(crt);
          sound::CloseSoundScript(script);
          return PlayEnd::KeyPressed;
        }
        break;
      case sound::SoundKind::Wait:
        sound::DelayWait(crt, line.duration);
        break;
      case sound::SoundKind::Skip:
        break;
    }
    sound::SpeakerOff(m);
  }
  sound::SpeakerOff(m);
  sound::CloseSoundScript(script);
  return PlayEnd::ScriptEnd;
}

}  // namespace chirp
