#pragma once
// One step of a page sound script, and the two players that read the format.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sound {

enum class SoundKind : uint8_t { Tone, Wait, Skip };

struct SoundLine {
  SoundKind kind = SoundKind::Skip;
  uint16_t frequency = 0;  // Hz; Tone only
  uint16_t duration = 0;   // hundredths of a second; Tone and Wait

  friend bool operator==(const SoundLine&, const SoundLine&) = default;
};

// NATTERBY and PAGEDECK play a script round and round, a line per call; !CHIRP plays it once.
enum class SoundPlayer : uint8_t { Looping, SinglePass };

inline constexpr std::size_t kLoopingLineLimit = 80;
inline constexpr std::size_t kSinglePassLineLimit = 255;

[[nodiscard]] constexpr std::size_t LineLimit(SoundPlayer player) {
  return player == SoundPlayer::Looping ? kLoopingLineLimit : kSinglePassLineLimit;
}

// How the looping player upper-cases a line's first word: the program's own conversion.
using UpCaseFn = std::function<uint8_t(uint8_t)>;

// a-z to A-Z and nothing else, as PAGEDECK and !CHIRP upper-case.
[[nodiscard]] constexpr uint8_t UpCaseLetter(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 0x20) : c;
}

}  // namespace sound
