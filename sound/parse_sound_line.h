#pragma once
// Reading one line of a page sound script into a step.

#include <string_view>

#include "sound/sound_line.h"

namespace sound {

// The low 16 bits of a number word; a word that is not a number gives 0.
[[nodiscard]] uint16_t SoundNumber(std::string_view word);

// Applies the player's reading rules to one line, already cut to the player's line limit.
// upcase is the looping player's conversion of the first word; the single-pass player always
// upper-cases a-z only.
[[nodiscard]] SoundLine ParseSoundLine(std::string_view text, SoundPlayer player,
                                       const UpCaseFn& upcase = UpCaseLetter);

}  // namespace sound
