/*
 * Builds the codes that change a terminal's text attribute. AttrSequenceFor returns nothing for
 * equal attributes, then picks the form by emulation: AnsiSequence gathers just the parameters
 * that differ, while AVATAR states the new attribute outright.
 */
#include "term/attr_sequence.h"

#include <string_view>

#include "caller/terminal_settings.h"

namespace term {
namespace {

constexpr uint8_t kBright = 0x08;
constexpr uint8_t kBlink = 0x80;
constexpr uint8_t kPlain = 0x07;

std::string AnsiSequence(uint8_t last, uint8_t attr) {
  std::string s = "\x1b[";
  const auto add = [&s](std::string_view p) {
    if (s.back() != '[') s += ';';
    s += p;
  };
  const auto reset = [&] {
    // After a reset the terminal stands at 07h, so the comparisons below must start from there,
    // and the parameters gathered so far are void. Going from 0Fh to 03h gives ESC[0;36m.
    last = kPlain;
    s = "\x1b[0";
  };
  if (attr == kPlain) {
    add("0");
  } else {
    if ((attr & kBright) != (last & kBright)) {
      if ((attr & kBright) != 0) {
        add("1");
      } else {
        reset();
      }
    }
    if ((attr & kBlink) != (last & kBlink)) {
      if ((attr & kBlink) != 0) {
        add("5");
      } else {
        reset();
        // The reset took bright with it.
        if ((attr & kBright) != 0) add("1");
      }
    }
    if ((attr & 0x07) != (last & 0x07)) add(std::string{'3', AnsiColourDigits[attr & 0x07]});
    // The background and the blink bit together: a blink change also restates the background.
    if ((attr >> 4) != (last >> 4)) add(std::string{'4', AnsiColourDigits[(attr >> 4) & 0x07]});
  }
  s += 'm';
  return s;
}

}  // namespace

std::string AttrSequenceFor(caller::EmulationKind emulation, uint8_t from, uint8_t to) {
  if (from == to) return {};
  switch (emulation) {
    case caller::EmulationKind::Ansi:
    case caller::EmulationKind::AnsiR:
      return AnsiSequence(from, to);
    case caller::EmulationKind::Avatar: {
      // The attribute byte carries seven bits; blink follows as a code of its own.
      std::string s{'\x16', '\x01', static_cast<char>(to & 0x7F)};
      if ((to & kBlink) != 0) s += "\x16\x02";
      return s;
    }
    default:
      return {};
  }
}

}  // namespace term
