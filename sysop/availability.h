#pragma once
// The sysop's availability: an on/off switch and hours per weekday, in the sysop's local time,
// kept in one small INI file (NATTERBY_AVAILABILITY, else
// $XDG_CONFIG_HOME/natterby/availability):
//
//   [availability]
//   on = yes                   ; no: away, whatever the hours
//   mon = 09:00-17:00, 19:00-22:30
//   sat = none                 ; all (the default for a day not named), none, or ranges
//
// Outside them, alerts go only to targets marked hours = all. natterby-sysop and the browser
// console switch it; every reader reads the file again when it changes.

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/settings.h"
#include "sysop/alert_config.h"

namespace sysop {

struct Availability {
  bool on = true;
  // Per weekday from Sunday (tm_wday), minutes of the day [from, to).
  std::array<std::vector<std::pair<int, int>>, 7> hours;
  std::array<bool, 7> all_day{true, true, true, true, true, true, true};

  [[nodiscard]] bool at(const std::tm& local) const;
  [[nodiscard]] bool now() const;
};

std::string availability_path(const machine::EnvLookup& lookup);

// The file's settings, the defaults (on, all hours) when there is none. Throws ConfigError
// ("FILE:LINE: what") for what it cannot read.
Availability load_availability(const std::string& path);
// Writes the switch, keeping the hours; false, with why, when it cannot.
bool set_availability(const std::string& path, bool on, std::string& why);
// The file's text for a.
std::string availability_text(const Availability& a);

}  // namespace sysop
