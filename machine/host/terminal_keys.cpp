#include "machine/host/terminal_keys.h"

#include <algorithm>
#include <vector>

#include "machine/host/cp437.h"
#include "machine/scan_codes.h"

namespace machine::host {
namespace {

using key::Mod;
using key::Nav;

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl); the BIOS knows one shift at a time.
Mod modifier(int param) {
  const int bits = param > 1 ? param - 1 : 0;
  if ((bits & 2) != 0) return Mod::Alt;
  if ((bits & 4) != 0) return Mod::Ctrl;
  if ((bits & 1) != 0) return Mod::Shift;
  return Mod::None;
}

std::vector<int> parameters(const std::string& s) {
  std::vector<int> out{0};
  for (const char c : s) {
    if (c == ';' || c == ':') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9' && out.back() < 10000) {
      out.back() = out.back() * 10 + (c - '0');
    }
  }
  return out;
}

// Cursor keys by their CSI or SS3 final byte.
std::optional<Nav> nav_for_final(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return Nav::Up;
    case 'B':
      return Nav::Down;
    case 'C':
      return Nav::Right;
    case 'D':
      return Nav::Left;
    case 'H':
      return Nav::Home;
    case 'F':
      return Nav::End;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<KeyEvent> TerminalKeyDecoder::next() {
  return out_.pop();
}

void TerminalKeyDecoder::key(uint16_t code) {
  out_.push(KeyEvent{KeyEvent::Kind::Key, code});
}

void TerminalKeyDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::Ground:
      ground(byte);
      return;
    case State::Esc:
      if (byte == '[') {
        state_ = State::Csi;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte == 0x1B) {
        key(key::kEsc);  // the first Esc was a key of its own; the second may begin a sequence
      } else if (const uint16_t alt = key::alt_char(byte); alt != 0) {
        key(alt);
        reset();
      } else {
        key(key::kEsc);
        reset();
        ground(byte);
      }
      return;
    case State::Csi:
      if (held_.empty() && byte == '[') {
        state_ = State::LinuxFn;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (held_.size() < 32) held_.push_back(static_cast<char>(byte));
      } else if (byte >= 0x40 && byte <= 0x7E) {
        finish_csi(byte);
        reset();
      } else {
        reset();  // not a sequence after all: drop it, take the byte as it is
        ground(byte);
      }
      return;
    case State::LinuxFn:
      if (byte >= 'A' && byte <= 'E') key(key::function_key(byte - 'A' + 1, Mod::None));
      reset();
      return;
    case State::Ss3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        if (held_.size() < 32) held_.push_back(static_cast<char>(byte));
      } else {
        finish_ss3(byte);
        reset();
      }
      return;
    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        reset();
        ground(byte);
        return;
      }
      utf8_code_ = (utf8_code_ << 6) | (byte & 0x3FU);
      if (--utf8_left_ == 0) {
        if (const auto b = cp437::from_unicode(utf8_code_)) key(key::for_char(*b));
        reset();
      }
      return;
  }
}

void TerminalKeyDecoder::ground(uint8_t byte) {
  if (byte == 0x1B) {
    state_ = State::Esc;
    held_.clear();
  } else if (byte == 0x03) {
    out_.push(KeyEvent{KeyEvent::Kind::CtrlBreak, 0});
  } else if (byte == 0x7F || byte == 0x08) {
    key(key::kBackspace);
  } else if (byte == 0x00) {
    key(0x0300);  // Ctrl-2 (Ctrl-@)
  } else if (byte == 0x1C) {
    key(0x2B1C);  // Ctrl-backslash
  } else if (byte == 0x1D) {
    key(0x1B1D);  // Ctrl-]
  } else if (byte == 0x1E) {
    key(0x071E);  // Ctrl-6 (Ctrl-^)
  } else if (byte == 0x1F) {
    key(0x0C1F);  // Ctrl-minus (Ctrl-_)
  } else if (byte < 0x80) {
    key(key::for_char(byte));  // CR is Enter, LF Ctrl-Enter, Ctrl letters carry their scan codes
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    state_ = State::Utf8;
    utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    utf8_code_ = byte & (byte >= 0xF0 ? 0x07U : byte >= 0xE0 ? 0x0FU : 0x1FU);
  }
  // Other bytes above 7Fh are not UTF-8 a terminal sends: dropped.
}

void TerminalKeyDecoder::finish_csi(uint8_t final_byte) {
  // Private sequences (answers to queries, mouse reports) are not keys.
  if (!held_.empty() &&
      (held_[0] == '<' || held_[0] == '=' || held_[0] == '>' || held_[0] == '?')) {
    return;
  }
  const auto p = parameters(held_);
  const Mod mod = modifier(p.size() > 1 ? p[1] : 1);
  if (const auto nav = nav_for_final(final_byte)) {
    key(key::nav_key(*nav, mod));
    return;
  }
  if (final_byte >= 'P' && final_byte <= 'S') {  // xterm's F1-F4 with a modifier: ESC [ 1;2P
    key(key::function_key(final_byte - 'P' + 1, mod));
    return;
  }
  if (final_byte == 'Z') {
    key(0x0F00);  // Shift-Tab
    return;
  }
  if (final_byte != '~') return;
  switch (p[0]) {
    case 1:
    case 7:
      key(key::nav_key(Nav::Home, mod));
      return;
    case 2:
      key(key::nav_key(Nav::Ins, mod));
      return;
    case 3:
      key(key::nav_key(Nav::Del, mod));
      return;
    case 4:
    case 8:
      key(key::nav_key(Nav::End, mod));
      return;
    case 5:
      key(key::nav_key(Nav::PgUp, mod));
      return;
    case 6:
      key(key::nav_key(Nav::PgDn, mod));
      return;
    default:
      break;
  }
  // vt220 function keys: 11-15 F1-F5, 17-21 F6-F10, 23-24 F11-F12.
  constexpr int kFunctionCodes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int n = 1; n <= 12; ++n) {
    if (kFunctionCodes[n - 1] == p[0]) {
      key(key::function_key(n, mod));
      return;
    }
  }
}

void TerminalKeyDecoder::finish_ss3(uint8_t final_byte) {
  const auto p = parameters(held_);
  const Mod mod = modifier(p.size() > 1 ? p[1] : p[0]);
  if (const auto nav = nav_for_final(final_byte)) {
    key(key::nav_key(*nav, mod));
  } else if (final_byte >= 'P' && final_byte <= 'S') {
    key(key::function_key(final_byte - 'P' + 1, mod));
  } else if (final_byte == 'M') {
    key(key::kEnter);  // the keypad's Enter in application mode
  } else if (final_byte >= 'j' && final_byte <= 'y') {
    // The keypad's characters in application mode: * + , - . / 0-9.
    key(key::for_char(static_cast<uint8_t>(final_byte - 'j' + '*')));
  }
}

void TerminalKeyDecoder::expire() {
  switch (state_) {
    case State::Esc:
      key(key::kEsc);
      break;
    case State::Csi:
      if (held_.empty()) key(key::alt_char('['));
      break;
    case State::Ss3:
      if (held_.empty()) key(key::alt_char('O'));
      break;
    case State::LinuxFn:
    case State::Utf8:
    case State::Ground:
      break;
  }
  reset();
}

}  // namespace machine::host
