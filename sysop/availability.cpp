/*
 * Reads, answers from and rewrites the sysop's hours. load_availability has inih call on_entry for
 * each setting, which turns clock times into minutes since midnight, and at() compares a local
 * time with those. set_availability loads the file, changes the on switch and replaces the file
 * with availability_text's output, so that text must be something on_entry accepts.
 */
#include "sysop/availability.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "machine/host/host_files.h"
#include "sysop/alert_config.h"

namespace sysop {
namespace {

// In the order of tm_wday, Sunday being 0; the same index is used for hours and all_day.
constexpr std::array<const char*, 7> kDays{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// "09:30" gives 570. "24:00" gives 1440, so that a range can reach the end of the day, while
// "24:01" is refused. The digits are checked first, so stoi cannot throw.
std::optional<int> minutes(const std::string& hhmm) {
  if (hhmm.size() != 5 || hhmm[2] != ':') return std::nullopt;
  for (const std::size_t i : {0U, 1U, 3U, 4U}) {
    if (hhmm[i] < '0' || hhmm[i] > '9') return std::nullopt;
  }
  const int h = std::stoi(hhmm.substr(0, 2));
  const int m = std::stoi(hhmm.substr(3, 2));
  if (m > 59 || h > 24 || (h == 24 && m != 0)) return std::nullopt;
  return h * 60 + m;
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

struct Parse {
  std::string path;
  Availability a;
  std::string error;
};

int on_entry(void* user, const char* section, const char* name, const char* value) {
  auto& p = *static_cast<Parse*>(user);
  const std::string key = name;
  const std::string v = value;
  if (std::string(section) != "availability") {
    p.error = "unknown section [" + std::string(section) + "] (use [availability])";
    return 0;
  }
  if (key == "on") {
    if (v != "yes" && v != "no") {
      p.error = "on: yes or no";
      return 0;
    }
    p.a.on = v == "yes";
    return 1;
  }
  for (std::size_t d = 0; d < kDays.size(); ++d) {
    if (key != kDays.at(d)) continue;
    // A day given again replaces its earlier ranges. "none" is a day with no ranges and all_day
    // false.
    p.a.hours.at(d).clear();
    p.a.all_day.at(d) = v == "all";
    if (v == "all" || v == "none") return 1;
    std::size_t from = 0;
    // With <= an empty last piece is looked at too, so an empty value or a trailing comma is
    // refused. "09:00-17:00, 19:00-22:30" gives 540 to 1020 and 1140 to 1350.
    while (from <= v.size()) {
      const std::size_t comma = std::min(v.find(',', from), v.size());
      const std::string range = trim(v.substr(from, comma - from));
      const auto dash = range.find('-');
      const auto a = minutes(trim(range.substr(0, dash)));
      const auto b =
          dash == std::string::npos ? std::nullopt : minutes(trim(range.substr(dash + 1)));
      // The end must be later than the start, so a night is written on two days: 22:00-24:00, then
      // 00:00-02:00 on the next.
      if (!a || !b || *b <= *a) {
        p.error = key;
        p.error.append(": 'all', 'none' or ranges such as 09:00-17:00, 19:00-22:30, not '")
            .append(range)
            .append("'");
        return 0;
      }
      p.a.hours.at(d).emplace_back(*a, *b);
      from = comma + 1;
    }
    return 1;
  }
  p.error = "unknown key '" + key + "' (on, sun, mon, tue, wed, thu, fri, sat)";
  return 0;
}

}  // namespace

bool Availability::at(const std::tm& local) const {
  // Comes first: switched off, even an all-day entry does not count.
  if (!on) return false;
  const auto day = static_cast<std::size_t>(local.tm_wday % 7);
  if (all_day.at(day)) return true;
  const int m = local.tm_hour * 60 + local.tm_min;
  for (const auto& [a, b] : hours.at(day)) {
    // The end is not included: 09:00-17:00 holds at 16:59 (1019) but not at 17:00 (1020).
    if (m >= a && m < b) return true;
  }
  return false;
}

bool Availability::now() const {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  (void)::localtime_r(&t, &tm);
  return at(tm);
}

std::string availability_path(const machine::EnvLookup& lookup) {
  if (const auto p = lookup("NATTERBY_AVAILABILITY"); p && !p->empty()) return *p;
  // A relative folder is passed over, and HOME is used instead.
  if (const auto c = lookup("XDG_CONFIG_HOME"); c && !c->empty() && (*c)[0] == '/') {
    return *c + "/natterby/availability";
  }
  const auto home = lookup("HOME");
  return (home ? *home : std::string()) + "/.config/natterby/availability";
}

Availability load_availability(const std::string& path) {
  Parse p;
  p.path = path;
  const int bad = ini_parse(path.c_str(), on_entry, &p);
  if (bad == -1) return {};  // no file: available at all hours
  if (bad != 0) {
    throw ConfigError(path + ":" + std::to_string(bad) + ": " +
                      (p.error.empty() ? "not a setting (key = value) nor a [section]" : p.error));
  }
  return p.a;
}

std::string availability_text(const Availability& a) {
  std::string text =
      "# The sysop's hours (local time) for the alerts; README: \"When a caller pages\".\n"
      "[availability]\n";
  text += std::string("on = ") + (a.on ? "yes" : "no") + "\n";
  for (std::size_t i = 1; i <= 7; ++i) {
    const std::size_t d = i % 7;  // from Monday
    std::string v;
    // A day marked all must have no ranges, or the line would read "all, 09:00-17:00", which
    // on_entry refuses.
    if (a.all_day.at(d)) {
      v = "all";
    } else if (a.hours.at(d).empty()) {
      v = "none";
    }
    for (const auto& [from, to] : a.hours.at(d)) {
      std::array<char, 48> r{};
      (void)std::snprintf(r.data(), r.size(), "%02d:%02d-%02d:%02d", from / 60, from % 60, to / 60,
                          to % 60);
      v += (v.empty() ? "" : ", ") + std::string(r.data());
    }
    text += std::string(kDays.at(d)) + " = " + v + "\n";
  }
  return text;
}

bool set_availability(const std::string& path, bool on, std::string& why) {
  Availability a;
  try {
    // A missing file gives the defaults, so the first switch creates it; a file with an error is
    // left as it is.
    a = load_availability(path);
  } catch (const ConfigError& e) {
    why = e.what();
    return false;
  }
  a.on = on;
  const std::string folder = path.substr(0, path.rfind('/'));
  (void)::mkdir(folder.c_str(), 0700);
  // Beside the real file, so that rename() stays on one file system and a reader finds the old
  // text or the new, not a half.
  const std::string temp = path + ".new";
  {
    const machine::host::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = availability_text(a);
    // A short write counts as a failure and the real file stays untouched.
    if (!fd.valid() ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      why = path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace sysop
