// ParseSoundLine under both players' rules, with a–z upper-casing and with a country table's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sound/parse_sound_line.h"

namespace {

// Upper-cases a few bytes from 80h up to plain letters, as a country table may.
uint8_t CountryUpCase(uint8_t c) {
  if (c == 0x85 || c == 0xA0) return 'A';
  if (c == 0x8A || c == 0x82) return 'E';
  if (c == 0x93) return 'O';
  return sound::UpCaseLetter(c);
}

void Check(const sound::SoundLine& line) {
  if (line.kind == sound::SoundKind::Skip && (line.frequency != 0 || line.duration != 0))
    std::abort();
  if (line.kind == sound::SoundKind::Wait && line.frequency != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(sound::ParseSoundLine(text, sound::SoundPlayer::Looping));
  Check(sound::ParseSoundLine(text, sound::SoundPlayer::Looping, CountryUpCase));
  Check(sound::ParseSoundLine(text, sound::SoundPlayer::SinglePass));
  // A line is read only as far as the player's limit.
  for (const auto player : {sound::SoundPlayer::Looping, sound::SoundPlayer::SinglePass}) {
    if (!(sound::ParseSoundLine(text, player) ==
          sound::ParseSoundLine(text.substr(0, sound::LineLimit(player)), player))) {
      std::abort();
    }
  }
  return 0;
}
