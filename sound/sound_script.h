#pragma once
// An open page sound script and the operations the three programs play it with.
//
// The looping player (NATTERBY, PAGEDECK) plays a line per call of PlayNextSoundLine; its
// caller does its own work between lines and calls RewindSoundScriptAtEnd, so the script
// starts again from the top after its last line. The single-pass player (!CHIRP) reads the
// lines itself with HasSoundLineLeft and ReadSoundLine and times its steps with DelayWait.
//
// A failure to open, read or reopen the file stops the program with the run-time error of
// its DOS error code (002 for a missing file).

#include <string>
#include <string_view>

#include "sound/script_text_file.h"
#include "sound/sound_line.h"

namespace runtime {
class DosCalls;
}

namespace sound {

class SoundScript {
 public:
  SoundScript(runtime::DosCalls& dos, std::string_view path, SoundPlayer player, UpCaseFn upcase);
  SoundScript(SoundScript&&) = default;
  SoundScript(const SoundScript&) = delete;
  SoundScript& operator=(const SoundScript&) = delete;
  SoundScript& operator=(SoundScript&&) = delete;
  // Closing is the player's own step (CloseSoundScript): paging leaves its script open until
  // the program ends.
  ~SoundScript() = default;

  [[nodiscard]] ScriptTextFile& File() { return file_; }
  [[nodiscard]] SoundPlayer Player() const { return player_; }
  [[nodiscard]] const UpCaseFn& UpCase() const { return upcase_; }

 private:
  ScriptTextFile file_;
  SoundPlayer player_;
  UpCaseFn upcase_;
};

// Opens the script read-only at its first line. upcase is the program's upper-casing of a
// line's first word in the looping player: NATTERBY's country conversion, or a-z only.
[[nodiscard]] SoundScript OpenSoundScript(runtime::DosCalls& dos, std::string_view path,
                                          SoundPlayer player, UpCaseFn upcase = UpCaseLetter);

// A line is left: the read position is neither at the physical end nor at a 0x1A.
[[nodiscard]] bool HasSoundLineLeft(SoundScript& script);
// The next line, cut to the player's line limit; empty at the end of the file.
[[nodiscard]] std::string ReadSoundLine(SoundScript& script);

// Looping player: reads, parses and performs the next line, returning when its step is over.
void PlayNextSoundLine(SoundScript& script);
// Looping player: when no line is left, reopens the file at its first line.
void RewindSoundScriptAtEnd(SoundScript& script);

void CloseSoundScript(SoundScript& script);

}  // namespace sound
