/*
 * Reads the alert settings from an INI file into an AlertConfig and throws ConfigError for a
 * faulty one. inih pulls its text through read_counting, which keeps the line number, and hands
 * each setting to on_entry, which passes it to the handler for [alerts] or for a target. One Parse
 * carries the result, the first error and the line of the first secret between them.
 * load_alert_config then checks what is known only after the last line: the type and required keys
 * of the targets, and the file's mode if it holds a secret.
 */
#include "sysop/alert_config.h"

#include <ini.h>
#include <openssl/crypto.h>
#include <openssl/http.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sysop {
namespace {

// Lets the unique_ptr close the stream on every way out of load_alert_config, throws included.
struct FileCloser {
  void operator()(std::FILE* f) const { (void)std::fclose(f); }
};

struct KindName {
  TargetKind kind;
  const char* name;
};
// These names are both the accepted type values and the words used in messages. A new kind also
// needs its case in keys_of and in load_alert_config's switch.
constexpr std::array<KindName, 6> kKinds{{{TargetKind::Ntfy, "ntfy"},
                                          {TargetKind::Webhook, "webhook"},
                                          {TargetKind::Gotify, "gotify"},
                                          {TargetKind::Discord, "discord"},
                                          {TargetKind::Mail, "mail"},
                                          {TargetKind::WebPush, "webpush"}}};

// The keys each kind takes besides type, hours and send.
std::vector<std::string> keys_of(TargetKind kind) {
  switch (kind) {
    case TargetKind::Ntfy:
      return {"url", "topic", "token", "priority", "tags"};
    case TargetKind::Webhook:
      return {"url", "secret"};
    case TargetKind::Gotify:
      return {"url", "token", "priority"};
    case TargetKind::Discord:
      return {"url"};
    case TargetKind::Mail:
      return {"to", "from", "subject"};
    case TargetKind::WebPush:
      return {};
  }
  return {};
}

// The state of one load. has_type runs parallel to config.targets, so an entry must be added to
// both together.
struct Parse {
  std::string path;
  int line = 0;  // of the line inih is at
  AlertConfig config;
  std::vector<bool> has_type;
  std::string error;
  int secret_line = 0;  // the first line holding a token or secret
};

// inih reads through this, so each handler call knows its line.
char* read_counting(char* str, int num, void* stream) {
  auto* p = static_cast<std::pair<std::FILE*, Parse*>*>(stream);
  char* got = std::fgets(str, num, p->first);
  // fgets hands out a long line in pieces; only the piece with the newline counts, so the line
  // adds one.
  if (got != nullptr && std::strchr(got, '\n') != nullptr) ++p->second->line;
  // A last line with no newline is counted when the read meets the end of the file.
  if (got != nullptr && std::strchr(got, '\n') == nullptr && std::feof(p->first) != 0) {
    ++p->second->line;
  }
  return got;
}

// Keeps the first message only, since inih may go on to later lines after a refusal. The false is
// for handlers to return directly.
bool fail(Parse& p, const std::string& what) {
  if (p.error.empty()) p.error = p.path + ":" + std::to_string(p.line) + ": " + what;
  return false;
}

std::optional<int> number(const std::string& v, int low, int high) {
  // Four digits at most keep stoi from overflowing. Signs and blanks are refused; 007 reads as 7.
  if (v.empty() || v.size() > 4 ||
      !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const int n = std::stoi(v);
  if (n < low || n > high) return std::nullopt;
  return n;
}

// An empty text passes, so a key that needs a value must test for that itself.
bool plain_text(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool take_alerts_key(Parse& p, const std::string& key, const std::string& v) {
  AlertConfig& c = p.config;
  if (key == "public_url") {
    if (const std::string why = url_problem(v); !why.empty()) return fail(p, "public_url: " + why);
    // Stored without trailing slashes, however many were given.
    c.public_url = v;
    while (!c.public_url.empty() && c.public_url.back() == '/') c.public_url.pop_back();
  } else if (key == "ca_file") {
    if (v.empty() || v[0] != '/') return fail(p, "ca_file: an absolute file name is needed");
    c.ca_file = v;
  } else if (key == "sendmail") {
    if (v.empty()) return fail(p, "sendmail: a program is needed");
    c.sendmail = v;
  } else if (key == "timeout") {
    const auto n = number(v, 1, 60);
    if (!n) return fail(p, "timeout: seconds from 1 to 60 are needed, not '" + v + "'");
    c.timeout = std::chrono::seconds(*n);
  } else {
    return fail(p, "unknown key '" + key + "' in [alerts]");
  }
  return true;
}

bool take_target_key(Parse& p, AlertTarget& t, std::size_t index, const std::string& key,
                     const std::string& v) {
  if (key == "type") {
    const auto* k =
        std::find_if(kKinds.begin(), kKinds.end(), [&](const KindName& n) { return v == n.name; });
    if (k == kKinds.end()) {
      return fail(p, "type '" + v + "': one of ntfy, webhook, gotify, discord, mail, webpush");
    }
    // Keys already taken were checked against the first type, so it may not change afterwards.
    if (p.has_type[index]) return fail(p, "a second type for target " + t.name);
    t.kind = k->kind;
    p.has_type[index] = true;
    return true;
  }
  if (key == "hours") {
    if (v != "all" && v != "available") return fail(p, "hours: 'all' or 'available'");
    t.all_hours = v == "all";
    return true;
  }
  if (key == "send") {
    if (v == "pages") {
      t.send = SendWhat::Pages;
    } else if (v == "missed") {
      t.send = SendWhat::Missed;
    } else if (v == "both") {
      t.send = SendWhat::Both;
    } else {
      return fail(p, "send: 'pages', 'missed' or 'both'");
    }
    return true;
  }
  // The allowed keys and the priority range depend on the kind, so it must be known by now. hours
  // and send, handled above, may come before it.
  if (!p.has_type[index]) return fail(p, "target " + t.name + ": type must come first");
  const auto keys = keys_of(t.kind);
  // Once this passes, the branches below need not ask whether the key suits the kind.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    return fail(p, "unknown key '" + key + "' for a " + target_kind_name(t.kind) + " target");
  }
  if (key == "url") {
    if (const std::string why = url_problem(v); !why.empty()) return fail(p, "url: " + why);
    t.url = v;
    // A Discord webhook's address is its secret.
    if (t.kind == TargetKind::Discord && p.secret_line == 0) p.secret_line = p.line;
  } else if (key == "topic") {
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
        })) {
      return fail(p, "topic: letters, digits, - and _ only");
    }
    t.topic = v;
  } else if (key == "token" || key == "secret") {
    if (v.empty() || !plain_text(v)) return fail(p, key + ": printable ASCII is needed");
    (key == "token" ? t.token : t.secret) = v;
    // Only the first such line is kept, for the message; being nonzero, it also turns on
    // load_alert_config's mode check.
    if (p.secret_line == 0) p.secret_line = p.line;
  } else if (key == "priority") {
    // Gotify is the only other kind that takes a priority, hence the 10.
    const auto n = number(v, 1, t.kind == TargetKind::Ntfy ? 5 : 10);
    if (!n) return fail(p, t.kind == TargetKind::Ntfy ? "priority: 1 to 5" : "priority: 1 to 10");
    t.priority = *n;
  } else if (key == "tags") {
    if (!plain_text(v)) return fail(p, "tags: printable ASCII is needed");
    t.tags = v;
  } else if (key == "to" || key == "from") {
    // Refusing blanks, angle brackets, commas, semicolons and quotes rules out display names and
    // lists: two addresses joined by a comma fail.
    if (v.find('@') == std::string::npos || !plain_text(v) ||
        v.find_first_of(" <>,;\"") != std::string::npos) {
      return fail(p, key + ": one mail address is needed, not '" + v + "'");
    }
    (key == "to" ? t.to : t.from) = v;
  } else if (key == "subject") {
    if (!plain_text(v)) return fail(p, "subject: printable ASCII is needed");
    t.subject = v;
  }
  return true;
}

// inih's handler: 1 accepts the setting, 0 refuses it. By default inih makes no call for a section
// header, so a target comes into being with its first key.
int on_entry(void* user, const char* section, const char* name, const char* value) {
  auto& p = *static_cast<Parse*>(user);
  const std::string s = section;
  const std::string key = name;
  const std::string v = value;
  if (s == "alerts") return take_alerts_key(p, key, v) ? 1 : 0;
  if (s.rfind("target ", 0) == 0) {
    const std::string target = s.substr(7);
    auto& targets = p.config.targets;
    // A section that appears again later adds to the target it named before.
    auto it = std::find_if(targets.begin(), targets.end(),
                           [&](const AlertTarget& t) { return t.name == target; });
    if (it == targets.end()) {
      if (target.empty() || target.size() > 32 ||
          !std::all_of(target.begin(), target.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
                   c == '.';
          })) {
        return fail(p, "a target's name is 1 to 32 letters, digits, - _ or .") ? 1 : 0;
      }
      AlertTarget t;
      t.name = target;
      t.line = p.line;  // its first key's
      // push_back can move the targets, so the iterator is taken afresh below; has_type grows in
      // step because take_target_key uses the same index for both.
      targets.push_back(std::move(t));
      p.has_type.push_back(false);
      it = targets.end() - 1;
    }
    return take_target_key(p, *it, static_cast<std::size_t>(it - targets.begin()), key, v) ? 1 : 0;
  }
  return fail(p, "unknown section [" + s + "] (use [alerts] or [target NAME])") ? 1 : 0;
}

}  // namespace

// Gives null for an unknown name. The pointer leads into targets and holds only until that vector
// changes.
const AlertTarget* AlertConfig::find(const std::string& name) const {
  for (const auto& t : targets) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

const char* target_kind_name(TargetKind kind) {
  for (const auto& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

// A nonempty NATTERBY_ALERTS is taken as it stands. XDG_CONFIG_HOME comes next, but only if
// absolute, then HOME; with no HOME the path begins at the root directory.
std::string alert_config_path(const machine::EnvLookup& lookup) {
  if (const auto p = lookup("NATTERBY_ALERTS"); p && !p->empty()) return *p;
  if (const auto c = lookup("XDG_CONFIG_HOME"); c && !c->empty() && (*c)[0] == '/') {
    return *c + "/natterby/alerts.conf";
  }
  const auto home = lookup("HOME");
  return (home ? *home : std::string()) + "/.config/natterby/alerts.conf";
}

// An empty result means the URL is accepted; otherwise it is the reason, which callers put after
// the key's name.
std::string url_problem(const std::string& url) {
  // OpenSSL's parser (libcurl is the sending process's alone); it takes blanks and control
  // characters within a part, which no URL holds.
  const bool blank = std::any_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7F;
  });
  char* scheme = nullptr;
  char* host = nullptr;
  const int parsed = blank ? 0
                           : OSSL_parse_url(url.c_str(), &scheme, nullptr, &host, nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
  // Copied so that the C strings can be freed before any of the returns below.
  std::string s = scheme != nullptr ? scheme : "";
  const std::string h = host != nullptr ? host : "";
  OPENSSL_free(scheme);
  OPENSSL_free(host);
  // OSSL_parse_url also accepts a text without a scheme, hence the second test.
  if (parsed == 0 || s.empty()) return "'" + url + "' is not a URL";
  // URL schemes ignore case, so HTTPS must match below as well.
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  if (h.empty()) return "'" + url + "' names no host";
  if (s == "https") return "";
  const bool loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]";
  if (s == "http" && loopback) return "";
  return "'" + url + "': https:// is needed (plain http only to this machine's loopback)";
}

std::optional<AlertConfig> load_alert_config(const std::string& path) {
  const std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "re"));
  if (!f) {
    // A missing file gives nothing instead of an error, so a caller can tell absent settings from
    // unreadable ones.
    if (errno == ENOENT) return std::nullopt;
    throw ConfigError(path + ": cannot be read: " + std::strerror(errno));
  }
  Parse p;
  p.path = path;
  p.config.path = path;
  // inih passes its reader a single pointer, so the stream and the Parse whose lines are counted
  // travel as a pair.
  std::pair<std::FILE*, Parse*> stream{f.get(), &p};
  const int bad = ini_parse_stream(read_counting, &stream, on_entry, &p);
  // Tested before bad, because a setting refused by on_entry also makes inih return a line number,
  // and the syntax message would not fit it.
  if (!p.error.empty()) throw ConfigError(p.error);
  if (bad != 0) {
    throw ConfigError(path + ":" + std::to_string(bad) +
                      ": not a setting (key = value) nor a [section]");
  }
  // Required keys can only be checked here, as they may come in any order after the type and a
  // section may be continued later. Messages point to the target's first key.
  for (std::size_t i = 0; i < p.config.targets.size(); ++i) {
    const AlertTarget& t = p.config.targets[i];
    const std::string where = path + ":" + std::to_string(t.line) + ": target " + t.name + ": ";
    if (!p.has_type[i]) throw ConfigError(where + "no type");
    const auto need = [&](const std::string& value, const char* key) {
      if (value.empty()) {
        throw ConfigError(where + "a " + target_kind_name(t.kind) + " target needs " + key);
      }
    };
    switch (t.kind) {
      case TargetKind::Ntfy:
        need(t.url, "url");
        need(t.topic, "topic");
        break;
      case TargetKind::Webhook:
      case TargetKind::Discord:
        need(t.url, "url");
        break;
      case TargetKind::Gotify:
        need(t.url, "url");
        need(t.token, "token");
        break;
      // from and subject may stay unset; only the recipient is required.
      case TargetKind::Mail:
        need(t.to, "to");
        break;
      case TargetKind::WebPush:
        break;
    }
  }
  struct stat st {};
  // fstat asks about the open stream, so the mode belongs to the file just read even if the name
  // now leads elsewhere. Any group or other bit counts: 0640 is refused, 0600 passes. With no
  // secret the mode does not matter.
  if (p.secret_line != 0 && ::fstat(::fileno(f.get()), &st) == 0 && (st.st_mode & 077) != 0) {
    // The mask leaves at most four octal digits, which fit here with the closing null.
    std::array<char, 8> mode{};
    (void)std::snprintf(mode.data(), mode.size(), "%04o",
                        static_cast<unsigned>(st.st_mode & 07777));
    throw ConfigError(path + ":" + std::to_string(p.secret_line) +
                      ": holds a token or secret, but group or others may read the file (mode " +
                      mode.data() + "); chmod 600 " + path);
  }
  return p.config;
}

}  // namespace sysop
