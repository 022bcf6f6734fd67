/*
 * Feeds a program keys from a script and draws nothing. parse_key_script() turns the text into
 * keys whose times never go backwards. arrive() moves those that are due from keys_ into queue_,
 * with next_ as the boundary, and read_key() and take_ahead() call it before they look in the
 * queue. next_event() gives the time of the next key still to come. At the end, finish() can write
 * the last screen's text, once.
 */
#include "machine/host/headless_console.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "machine/host/cp437.h"
#include "machine/host/host_files.h"
#include "machine/host/terminal_keys.h"
#include "machine/scan_codes.h"

namespace machine::host {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes of UTF-8 can be where char is signed.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::optional<int> number(std::string_view s, int base) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : s) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0'
                  : base == 16 && std::isxdigit(static_cast<unsigned char>(c)) != 0
                      ? std::toupper(static_cast<unsigned char>(c)) - 'A' + 10
                      : -1;
    // One wrong character refuses the whole text, signs and blanks included, so {WAIT -5} is an
    // error.
    if (d < 0) return std::nullopt;
    // "3B00" in base 16 goes 3, 59, 944, 15104, which is 3B00h.
    value = value * base + d;
  }
  return value;
}

// Expects the name already in upper case. Whole names are tried first, then KEY, then a modifier
// with what follows it; no match gives nothing, which the parser reports as an unknown key.
std::optional<KeyEvent> named_key(const std::string& name) {
  const auto k = [](uint16_t code) { return KeyEvent{KeyEvent::Kind::Key, code}; };
  struct Named {
    const char* name;
    uint16_t code;
  };
  static constexpr Named kNames[] = {
      {"ENTER", key::kEnter},
      {"ESC", key::kEsc},
      {"TAB", key::kTab},
      {"BS", key::kBackspace},
      {"BACKSPACE", key::kBackspace},
      {"SPACE", 0x3920},
      {"UP", key::kUp},
      {"DOWN", key::kDown},
      {"LEFT", key::kLeft},
      {"RIGHT", key::kRight},
      {"HOME", key::kHome},
      {"END", key::kEnd},
      {"PGUP", key::kPgUp},
      {"PGDN", key::kPgDn},
      {"INS", key::kIns},
      {"DEL", key::kDel},
      {"LBRACE", key::for_char('{')},
      {"RBRACE", key::for_char('}')},
  };
  for (const auto& n : kNames) {
    if (name == n.name) return k(n.code);
  }
  if (name == "BREAK") return KeyEvent{KeyEvent::Kind::CtrlBreak, 0};
  if (name.starts_with("KEY ")) {
    // A key word has 16 bits, so {KEY 10000} is refused.
    if (const auto v = number(std::string_view(name).substr(4), 16); v && *v <= 0xFFFF) {
      return k(static_cast<uint16_t>(*v));
    }
    return std::nullopt;
  }
  key::Mod mod = key::Mod::None;
  std::string_view rest = name;
  // Only one modifier is taken off. CTRL-ALT-F1 leaves "ALT-F1", which matches nothing below.
  for (const auto& [prefix, m] :
       {std::pair{"SHIFT-", key::Mod::Shift}, std::pair{"CTRL-", key::Mod::Ctrl},
        std::pair{"ALT-", key::Mod::Alt}}) {
    if (rest.starts_with(prefix)) {
      mod = m;
      rest.remove_prefix(std::strlen(prefix));
      break;
    }
  }
  // Needs a second character, so that the F of CTRL-F or ALT-F goes on to the letter cases.
  if (rest.size() >= 2 && rest[0] == 'F') {
    if (const auto n = number(rest.substr(1), 10); n && *n >= 1 && *n <= 12) {
      return k(key::function_key(*n, mod));
    }
  }
  if (rest.size() == 1 && mod == key::Mod::Ctrl && rest[0] >= 'A' && rest[0] <= 'Z') {
    // Ctrl with a letter types its control character: C gives 3, Z gives 26.
    return k(key::for_char(static_cast<uint8_t>(rest[0] - 'A' + 1)));
  }
  if (rest.size() == 1 && mod == key::Mod::Alt &&
      std::isalnum(static_cast<unsigned char>(rest[0])) != 0) {
    // The name was put in upper case for matching, so the letter goes back to lower case here.
    return k(
        key::alt_char(static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(rest[0])))));
  }
  return std::nullopt;
}

}  // namespace

std::vector<ScriptedKey> parse_key_script(std::string_view script) {
  std::vector<ScriptedKey> keys;
  Micros at{0};
  TerminalKeyDecoder text;  // plain characters, UTF-8 included, as a terminal would type them
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '\n' || c == '\r') continue;
    if (c != '{') {
      if (c == '}') throw std::invalid_argument("key script: '}' without '{' (use {RBRACE})");
      // A character may take several bytes, so the decoder is drained after each one; whatever
      // comes out gets the current time.
      text.feed(static_cast<uint8_t>(c));
      while (auto k = text.next()) keys.push_back({at, *k});
      continue;
    }
    const auto close = script.find('}', i);
    if (close == std::string_view::npos) throw std::invalid_argument("key script: '{' without '}'");
    const std::string name = upper(script.substr(i + 1, close - i - 1));
    // Leaves i on the closing brace, and the loop's own step moves past it.
    i = close;
    if (name.starts_with("WAIT ")) {
      const auto ms = number(std::string_view(name).substr(5), 10);
      if (!ms) throw std::invalid_argument("key script: {" + name + "} needs milliseconds");
      // Waits add up: in "a{WAIT 500}b{WAIT 250}c" the keys fall at 0, 500000 and 750000
      // microseconds.
      at += Micros{static_cast<int64_t>(*ms) * 1000};
      continue;
    }
    const auto k = named_key(name);
    if (!k) throw std::invalid_argument("key script: unknown key {" + name + "}");
    keys.push_back({at, *k});
  }
  // No more bytes follow, so what the decoder still holds is released now and takes the script's
  // final time.
  text.expire();
  while (auto k = text.next()) keys.push_back({at, *k});
  return keys;
}

HeadlessConsole::HeadlessConsole(std::string_view script, HeadlessOptions options)
    : keys_(parse_key_script(script)), options_(options) {}

Micros HeadlessConsole::now() const {
  if (clock_ != nullptr) return clock_->now();
  return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - made_);
}

// The time is read once, and a key due at exactly that moment counts as arrived.
void HeadlessConsole::arrive() {
  const Micros t = now();
  while (next_ < keys_.size() && keys_.at(next_).at <= t) queue_.push(keys_.at(next_++).key);
}

std::optional<KeyEvent> HeadlessConsole::read_key() {
  arrive();
  return queue_.pop();
}

std::optional<KeyEvent> HeadlessConsole::take_ahead(
    const std::function<bool(const KeyEvent&)>& wanted) {
  arrive();
  return queue_.take_ahead(wanted);
}

bool HeadlessConsole::input_queued() const {
  // Being const, this cannot move keys into the queue, so it also looks at the first one not yet
  // moved; the time order makes that one enough.
  return !queue_.empty() || (next_ < keys_.size() && keys_.at(next_).at <= now());
}

std::optional<Micros> HeadlessConsole::next_event() const {
  // A key already due waits in the queue; only keys still to come are events. The script's
  // keys are in time order.
  const Micros t = now();
  // upper_bound skips keys due exactly now, matching arrive(). With keys at 0, 0 and 500000 and
  // the time at 0, it finds the third.
  const auto later =
      std::upper_bound(keys_.begin() + static_cast<std::ptrdiff_t>(next_), keys_.end(), t,
                       [](Micros at, const ScriptedKey& k) { return at < k.at; });
  if (later == keys_.end()) return std::nullopt;
  return later->at;
}

void HeadlessConsole::finish(const VideoView& last) {
  if (finished_) return;
  finished_ = true;
  if (!options_.print_last_screen || options_.text_fd < 0) return;
  const std::string text = cp437::screen_text(last);
  std::size_t done = 0;
  while (done < text.size()) {
#if defined(_WIN32)
    // The Windows write takes an unsigned count and returns an int, so each piece is capped at 1
    // GiB and the loop sends the rest.
    const auto left = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1U << 30));
#else
    const std::size_t left = text.size() - done;
#endif
    const auto n = ::write(options_.text_fd, text.data() + done, left);
    // An interrupted write is tried again unless a signal has asked for the end; then the check
    // below leaves the loop and the remaining text is dropped.
    if (n < 0 && errno == EINTR && (options_.signals == nullptr || !options_.signals->end_code())) {
      continue;
    }
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

std::unique_ptr<HeadlessConsole> make_headless_console(std::string_view script,
                                                       HeadlessOptions options) {
  return std::make_unique<HeadlessConsole>(script, options);
}

std::unique_ptr<HeadlessConsole> make_headless_console_from_file(const std::string& path,
                                                                 HeadlessOptions options) {
  int error = 0;
  const UniqueFd in = open_file(path, FileAccess::Read, &error);
  std::string text;
  std::array<uint8_t, 4096> block{};
  while (in.valid()) {
    const std::optional<std::size_t> n = read_file(in, block);
    // No value is a read error and zero is the end of the file; only the first sets error.
    if (!n) error = errno;
    if (!n || *n == 0) break;
    text.append(reinterpret_cast<const char*>(block.data()), *n);
  }
  // Covers a failed open as well, since the loop is then skipped. Text read before an error is not
  // used.
  if (error != 0) {
    throw std::runtime_error("cannot read the key script " + path + ": " + std::strerror(error));
  }
  // A mistake in the script itself surfaces here as std::invalid_argument, not as the
  // std::runtime_error of an unreadable file.
  return make_headless_console(text, options);
}

}  // namespace machine::host
