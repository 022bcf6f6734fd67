#include "sound/parse_sound_line.h"

#include <array>
#include <string>

#include "runtime/utilities.h"

namespace sound {
namespace {

constexpr char kBlank = ' ';
constexpr std::size_t kSinglePassWordLimit = 15;

// The first three words are all a step can use.
using Words = std::array<std::string, 3>;

SoundLine StepOf(const Words& words) {
  if (words[0] == "TONE") {
    return SoundLine{SoundKind::Tone, SoundNumber(words[1]), SoundNumber(words[2])};
  }
  if (words[0] == "WAIT") return SoundLine{SoundKind::Wait, 0, SoundNumber(words[1])};
  return SoundLine{};
}

// Looping player: words are runs of non-blanks; any other byte, tab included, belongs to a word.
Words LoopingWords(std::string_view text, const UpCaseFn& upcase) {
  Words words;
  std::size_t n = 0;
  std::size_t i = 0;
  while (n < words.size()) {
    while (i < text.size() && text[i] == kBlank) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && text[i] != kBlank) ++i;
    words.at(n++) = text.substr(start, i - start);
  }
  for (char& c : words[0]) c = static_cast<char>(upcase(static_cast<uint8_t>(c)));
  return words;
}

// Single-pass player: the whole line upper-cased, blanks folded in pairs, words found by
// counting blanks from the start, and only printable bytes kept in the number words.
Words SinglePassWords(std::string_view text) {
  std::string line(text);
  for (char& c : line) c = static_cast<char>(UpCaseLetter(static_cast<uint8_t>(c)));
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == kBlank && line[i + 1] == kBlank) line.erase(i, 1);
  }

  const auto kept = [](uint8_t c) { return (c >= 0x21 && c <= 0x5E) || (c >= 0x61 && c <= 0x7E); };
  Words words;
  std::size_t at = 0;
  for (std::size_t n = 0; n < words.size(); ++n) {
    if (n > 0) {
      at = line.find(kBlank, at);
      if (at == std::string::npos) break;
      ++at;
    }
    std::string& word = words.at(n);
    for (std::size_t i = at; i < line.size() && line[i] != kBlank; ++i) {
      const auto c = static_cast<uint8_t>(line[i]);
      if ((n == 0 || kept(c)) && word.size() < kSinglePassWordLimit) word.push_back(line[i]);
    }
  }
  return words;
}

}  // namespace

uint16_t SoundNumber(std::string_view word) {
  return static_cast<uint16_t>(static_cast<uint32_t>(runtime::NumberOrZero(word)) & 0xFFFFU);
}

SoundLine ParseSoundLine(std::string_view text, SoundPlayer player, const UpCaseFn& upcase) {
  const std::string_view cut = text.substr(0, LineLimit(player));
  return StepOf(player == SoundPlayer::Looping ? LoopingWords(cut, upcase) : SinglePassWords(cut));
}

}  // namespace sound
