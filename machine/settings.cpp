/*
 * Reads the NATTERBY_ variables through a lookup function and turns them into one Settings value.
 * read_settings() goes through the variables in a fixed order; one that is not set leaves its
 * field at the default. The parse_ helpers report a misfit by an empty result or false, and the
 * read_ helpers and pick() turn that into a SettingError through bad(). Such an error leaves
 * read_settings() at once, so its caller gets no half-filled Settings.
 */
#include "machine/settings.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace machine {
namespace {

// The cast matters for bytes from 80h up: where char is signed they are negative, and tolower is
// undefined for most negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The message names the variable and the forms its row in the setting table accepts; a numbered
// run's variables share the row of the first.
[[noreturn]] void bad(const std::string& name, const std::string& value,
                      std::string_view row = {}) {
  // NATTERBY_ROWS=60 gives "NATTERBY_ROWS='60': expected 25, 43 or 50". For NATTERBY_COM3 the
  // message names that variable, while row supplies the name to look up.
  throw SettingError(name + "='" + value + "': expected " +
                     setting_forms(row.empty() ? std::string_view(name) : row));
}

// Only the value is lowered, so the words in choices must be written in lower case. They may
// include spellings the setting table does not list, such as color or utf-8. Without a match bad()
// throws, so there is no value to return after it.
template <typename T>
T pick(const std::string& name, const std::string& value,
       std::initializer_list<std::pair<const char*, T>> choices) {
  const std::string v = lower(value);
  for (const auto& [word, result] : choices) {
    if (v == word) return result;
  }
  bad(name, value);
}

// Reads a decimal number that must fill the whole part. from_chars accepts a minus sign but no
// plus sign or leading blank, so callers check the range themselves. The start must not lie past
// the end of s, or substr throws.
std::optional<int> parse_int(const std::string& s, std::size_t from = 0,
                             std::size_t len = std::string::npos) {
  const std::string part = s.substr(from, len);
  int v = 0;
  const auto* end = part.data() + part.size();
  const auto [p, ec] = std::from_chars(part.data(), end, v);
  // "12x" stops short of the end, and a number too big for int sets ec; both give no value.
  if (ec != std::errc{} || p != end || part.empty()) return std::nullopt;
  return v;
}

// YYYY-MM-DDTHH:MM:SS
std::optional<CivilTime> parse_moment(const std::string& s) {
  // The length is tested first, which makes the fixed positions here and below valid. A blank is
  // taken in place of the T.
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const auto y = parse_int(s, 0, 4), mo = parse_int(s, 5, 2), d = parse_int(s, 8, 2);
  const auto h = parse_int(s, 11, 2), mi = parse_int(s, 14, 2), se = parse_int(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // The date is checked before weekday_of is asked about it. A leap second, 60, is refused.
  if (!is_valid_date(*y, *mo, *d) || *h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  CivilTime t;
  t.year = *y;
  t.month = *mo;
  t.day = *d;
  t.hour = *h;
  t.minute = *mi;
  t.second = *se;
  t.weekday = weekday_of(*y, *mo, *d);
  return t;
}

// [ADDR:]PORT, where ADDR may be a bracketed IPv6 address.
bool split_endpoint(const std::string& text, bool address_required, ComLine& line) {
  // The last colon divides address from port, since an IPv6 address has colons of its own:
  // "[::1]:2323" gives ::1 and 2323.
  const auto colon = text.rfind(':');
  const std::string port_text = colon == std::string::npos ? text : text.substr(colon + 1);
  std::string address = colon == std::string::npos ? std::string() : text.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  const auto port = parse_int(port_text);
  if (!port || *port < 1 || *port > 65535) return false;
  // A colon promises an address, so ":2323" is refused even where the address is optional.
  if (colon != std::string::npos && address.empty()) return false;
  if (address_required && address.empty()) return false;
  line.port = static_cast<uint16_t>(*port);
  // Without an address in the text the line keeps the one it had, which is how the caller's
  // default survives.
  if (!address.empty()) line.address = address;
  return true;
}

// The part of a line's setting after its word and colon, into line.
bool parse_line_argument(LineArgument argument, const std::string& rest, ComLine& line) {
  switch (argument) {
    case LineArgument::None:
      // Nothing to read: parse_com_line has already refused a colon after such a word.
      return true;
    case LineArgument::Endpoint:
      // Set before the split, which overwrites it only when the text names an address: "2323"
      // alone means port 2323 on the loopback address.
      line.address = "127.0.0.1";
      return split_endpoint(rest, false, line);
    case LineArgument::HostPort:
      return split_endpoint(rest, true, line);
    case LineArgument::Descriptor: {
      const auto fd = parse_int(rest);
      // Descriptor 0 is valid, so only negative numbers are refused.
      if (!fd || *fd < 0) return false;
      line.fd = *fd;
      return true;
    }
    case LineArgument::DevicePath:
#if defined(_WIN32)
      // A Windows port by its name: COM1, \\.\COM12.
      if (lower(rest).starts_with("com") || rest.starts_with("\\\\.\\")) {
        line.path = rest;
        return true;
      }
#endif
      // Needs an absolute path with something after the slash; "/" alone is refused.
      if (rest.size() < 2 || rest.front() != '/') return false;
      line.path = rest;
      return true;
  }
  return false;
}

// Works on a line of its own and returns it only when the whole value fits, so a bad value changes
// nothing in Settings. "word:2323,telnet,utf8" splits into the form "word:2323" and two options. A
// comma starts an option wherever it stands, so a path given here cannot contain one.
std::optional<ComLine> parse_com_line(const std::string& value, CallerCharset charset_default) {
  ComLine line;
  // Empty means not given, which differs from an explicit raw or cp437: the first lets a default
  // in, the second overrides it.
  std::optional<bool> telnet;
  std::optional<bool> utf8;
  // The form, then its options after commas: one protocol and one character set at most.
  const auto first_comma = value.find(',');
  const std::string form = value.substr(0, first_comma);
  for (std::size_t at = first_comma; at != std::string::npos;) {
    const auto next = value.find(',', at + 1);
    const std::string option =
        lower(value.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    // A second option of the same sort fails these tests and ends in the refusal below, even when
    // it repeats the first. So does the empty option after a trailing comma.
    if ((option == "raw" || option == "telnet") && !telnet) {
      telnet = option == "telnet";
    } else if ((option == "utf8" || option == "cp437") && !utf8) {
      utf8 = option == "utf8";
    } else {
      return std::nullopt;
    }
    at = next;
  }
  line.charset = !utf8 ? charset_default : (*utf8 ? CallerCharset::Utf8 : CallerCharset::Cp437);
  const auto colon = form.find(':');
  // Only the word is lowered; the rest keeps its case, as a device path needs. The split is at the
  // first colon, so later ones stay in the argument.
  const std::string word = lower(form.substr(0, colon));
  const std::string rest = colon == std::string::npos ? std::string() : form.substr(colon + 1);
  const LineMode* mode = nullptr;
  for (const LineMode& row : kLineModes) {
    if (word == row.word) mode = &row;
  }
  // A colon must be there exactly when the mode takes an argument: one too many is refused like
  // one missing.
  if (mode == nullptr || (colon != std::string::npos) != (mode->argument != LineArgument::None)) {
    return std::nullopt;
  }
  // A mode whose telnet is empty accepts neither raw nor telnet; otherwise the field holds the
  // mode's default, used below when no option was given.
  if (telnet && !mode->telnet) return std::nullopt;
  line.kind = mode->kind;
  line.telnet = telnet.value_or(mode->telnet.value_or(false));
  if (!parse_line_argument(mode->argument, rest, line)) return std::nullopt;
  return line;
}

// A run of blanks counts as one separator, so no empty words come out. Quotes have no special
// meaning and stay in the word.
std::vector<std::string> split_on_blanks(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

void read_com_lines(const EnvLookup& get, Settings& s) {
  for (int i = 0; i < 4; ++i) {
    const std::string name = "NATTERBY_COM" + std::to_string(i + 1);
    if (auto v = get(name)) {
      const auto index = static_cast<std::size_t>(i);
      // Records that the variable was given at all, even when its value is absent.
      s.machine.com_set.at(index) = true;
      const std::string word = lower(*v);
      if (word == "none" || word == "absent") {
        // Both words clear the line: none keeps the port with nothing attached, absent takes the
        // port away as well.
        s.machine.com_present.at(index) = word == "none";
        s.host.com_lines.at(index) = ComLine{};
      } else if (auto line = parse_com_line(*v, s.host.charset)) {
        s.machine.com_present.at(index) = true;
        s.host.com_lines.at(index) = *line;
      } else {
        bad(name, *v, "NATTERBY_COM1");
      }
    }
  }
}

// Drive letters index the array from A, so D is entry 3. An unset variable leaves its entry as it
// was, while none empties it, even one that has a default.
void read_drives(const EnvLookup& get, Settings& s) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("NATTERBY_DRIVE_") + letter;
    auto v = get(name);
    if (!v) continue;
    std::string& folder = s.machine.drives.at(static_cast<std::size_t>(letter - 'A'));
    if (lower(*v) == "none") {
      folder.clear();
    } else if (!v->empty() && v->front() == '/') {
      folder = *v;
#if defined(_WIN32)
    } else if (v->size() >= 2 && (*v)[1] == ':' &&
               std::isalpha(static_cast<unsigned char>((*v)[0]))) {
      // A Windows folder, "D:\BBS": written as the host's paths are, "/D:/BBS".
      folder = "/" + *v;
      // Index 1 because the slash was put in front. "d:\BBS\" ends as "/D:/BBS"; the length limit
      // of 3 in the trimming keeps "/D:" whole for a bare drive root.
      folder[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(folder[1])));
      for (char& c : folder) c = c == '\\' ? '/' : c;
      while (folder.size() > 3 && folder.back() == '/') folder.pop_back();
#endif
    } else {
      bad(name, *v, "NATTERBY_DRIVE_A");
    }
  }
}

// No value means the host's clock. Only the prefix is matched without regard to case; the moment
// is parsed as written, and one that does not parse falls through to bad().
std::optional<CivilTime> read_clock(const std::string& v) {
  if (lower(v) == "real") return std::nullopt;
  if (lower(v.substr(0, 8)) == "virtual:") {
    if (auto start = parse_moment(v.substr(8))) return start;
  }
  bad("NATTERBY_CLOCK", v);
}

// Takes plain bytes or a count with one K: "384K" is 384 * 1024 = 393216.
uint32_t read_heap(const std::string& v) {
  std::string digits = v;
  int scale = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
    digits.pop_back();
    scale = 1024;
  }
  const auto n = parse_int(digits);
  // Multiplied as long long, since a large count with K overflows int: 3000000 * 1024 is
  // 3072000000. After this check the product is at most 524288, so the int multiplication in the
  // return fits.
  if (!n || static_cast<long long>(*n) * scale < 65536 ||
      static_cast<long long>(*n) * scale > 524288) {
    bad("NATTERBY_HEAP", v);
  }
  return static_cast<uint32_t>(*n * scale);
}

// Splits at the first colon only, so a target may have colons of its own: "alsa:hw:0,0" gives the
// device "hw:0,0".
void read_speaker(const std::string& v, Settings& s) {
  const std::string kind = lower(v.substr(0, v.find(':')));
  const bool named = v.find(':') != std::string::npos;
  const std::string target = named ? v.substr(v.find(':') + 1) : std::string();
  if (kind == "wav" && named && !target.empty()) {
    s.host.speaker = SpeakerKind::Wav;
    s.host.speaker_target = target;
  } else if (kind == "alsa" && (!named || !target.empty())) {
    // Bare alsa means the device "default", but a colon with nothing after it is refused.
    s.host.speaker = SpeakerKind::Alsa;
    s.host.speaker_target = named ? target : "default";
  } else if (!named) {
    // A bare wav also gets here and is refused by pick, as it needs a path.
    s.host.speaker = pick<SpeakerKind>("NATTERBY_SPEAKER", v,
                                       {{"none", SpeakerKind::None}, {"bell", SpeakerKind::Bell}});
  } else {
    bad("NATTERBY_SPEAKER", v);
  }
}

}  // namespace

// Stops at the first bad value, so the order below decides which of several mistakes is reported.
// A variable set to an empty string counts as given, and most of the choices below then refuse it.
Settings read_settings(const EnvLookup& lookup) {
  Settings s;
  if (auto v = lookup("NATTERBY_CONSOLE")) {
    s.host.console = pick<ConsoleKind>("NATTERBY_CONSOLE", *v,
                                       {{"terminal", ConsoleKind::Terminal},
                                        {"attach", ConsoleKind::Attach},
                                        {"headless", ConsoleKind::Headless}});
  }
  if (auto v = lookup("NATTERBY_KEYS")) {
    s.host.key_script = *v;
    // Tells an empty key script apart from none at all.
    s.host.keys_given = true;
  }
  if (auto v = lookup("NATTERBY_PAGE_COMMAND")) s.host.page_command = split_on_blanks(*v);
  if (auto v = lookup("NATTERBY_ROWS")) {
    s.machine.rows = pick<int>("NATTERBY_ROWS", *v, {{"25", 25}, {"43", 43}, {"50", 50}});
  }
  if (auto v = lookup("NATTERBY_VIDEO")) {
    s.machine.adapter = pick<VideoAdapter>("NATTERBY_VIDEO", *v,
                                           {{"colour", VideoAdapter::Colour},
                                            {"color", VideoAdapter::Colour},
                                            {"mono", VideoAdapter::Monochrome},
                                            {"monochrome", VideoAdapter::Monochrome}});
  }
  if (auto v = lookup("NATTERBY_MULTITASKER")) {
    s.machine.multitasker = pick<Multitasker>("NATTERBY_MULTITASKER", *v,
                                              {{"none", Multitasker::None},
                                               {"os2", Multitasker::Os2},
                                               {"desqview", Multitasker::DesqView},
                                               {"windows", Multitasker::Windows}});
  }
  if (auto v = lookup("NATTERBY_FOSSIL")) {
    s.machine.fossil_resident = pick<bool>("NATTERBY_FOSSIL", *v, {{"yes", true}, {"no", false}});
  }
  // Read before the lines: it is their default.
  if (auto v = lookup("NATTERBY_CHARSET")) {
    s.host.charset = pick<CallerCharset>("NATTERBY_CHARSET", *v,
                                         {{"cp437", CallerCharset::Cp437},
                                          {"utf8", CallerCharset::Utf8},
                                          {"utf-8", CallerCharset::Utf8},
                                          {"auto", CallerCharset::Auto}});
  }
  if (auto v = lookup("NATTERBY_DROP_CHARSET")) {
    s.machine.bbs_text_charset = pick<BbsTextCharset>("NATTERBY_DROP_CHARSET", *v,
                                                      {{"auto", BbsTextCharset::Auto},
                                                       {"cp437", BbsTextCharset::Cp437},
                                                       {"utf8", BbsTextCharset::Utf8},
                                                       {"utf-8", BbsTextCharset::Utf8}});
  }
  if (auto v = lookup("NATTERBY_CHAT_LOG")) {
    // The empty test comes first because front() on an empty string is undefined.
    if (v->empty() || v->front() != '/') bad("NATTERBY_CHAT_LOG", *v);
    s.host.chat_log_folder = *v;
  }
  read_com_lines(lookup, s);
  read_drives(lookup, s);
  if (auto v = lookup("NATTERBY_CLOCK")) s.machine.virtual_start = read_clock(*v);
  if (auto v = lookup("NATTERBY_HEAP")) s.machine.heap_bytes = read_heap(*v);
  if (auto v = lookup("NATTERBY_SPEAKER")) read_speaker(*v, s);
  return s;
}

// getenv gives null only for a variable that is not set, so an empty one is passed on as a value.
// The text is copied because a later change to the environment may invalidate the pointer.
Settings read_settings_from_environment() {
  return read_settings([](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): read at start-up
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace machine
