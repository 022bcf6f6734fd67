/*
 * Ties the script file, the line parser, the speaker and the tick wait together: a line is read up
 * to the player's limit, parsed into a step and performed before the call returns. The read
 * position in the file is what carries a script from one call to the next.
 */
#include "sound/sound_script.h"

#include <utility>

#include "runtime/dos_calls.h"
#include "sound/parse_sound_line.h"
#include "sound/sound_waits.h"
#include "sound/speaker_control.h"

namespace sound {

SoundScript::SoundScript(runtime::DosCalls& dos, std::string_view path, SoundPlayer player,
                         UpCaseFn upcase)
    : file_(dos, path), player_(player), upcase_(std::move(upcase)) {}

SoundScript OpenSoundScript(runtime::DosCalls& dos, std::string_view path, SoundPlayer player,
                            UpCaseFn upcase) {
  SoundScript script(dos, path, player, std::move(upcase));
  script.File().Open();
  return script;
}

bool HasSoundLineLeft(SoundScript& script) {
  return !script.File().AtEnd();
}

std::string ReadSoundLine(SoundScript& script) {
  return script.File().ReadLine(LineLimit(script.Player()));
}

void PlayNextSoundLine(SoundScript& script) {
  const SoundLine line = ParseSoundLine(ReadSoundLine(script), script.Player(), script.UpCase());
  machine::Pc& m = script.File().Dos().machine();
  switch (line.kind) {
    case SoundKind::Tone:
      // At 18 Hz or below SpeakerOn does nothing, but the wait still runs, so such a tone keeps
      // its time.
      SpeakerOn(m, line.frequency);
      TickWait(m, line.duration);
      SpeakerOff(m);
      break;
    case SoundKind::Wait:
      TickWait(m, line.duration);
      break;
    case SoundKind::Skip:
      break;
  }
}

void RewindSoundScriptAtEnd(SoundScript& script) {
  if (script.File().AtEnd()) script.File().Open();
}

void CloseSoundScript(SoundScript& script) {
  script.File().Close();
}

}  // namespace sound
