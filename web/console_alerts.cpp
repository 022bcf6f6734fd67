/*
 * Feeds door status reports to a page watcher and tells the console when the files behind the
 * alerts change. A one-second timer compares a fingerprint of the page log, the seen mark and the
 * availability file with the last one kept, and calls the changed callback when they differ. The
 * methods that write those files take a new fingerprint themselves and call the callback at once,
 * so the timer does not report the same change again. The state for the browser is read from the
 * files at each request, not kept here.
 */
#include "web/console_alerts.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "machine/host/page_log.h"
#include "sysop/availability.h"
#include "sysop/web_push.h"

namespace web {
namespace {

// Size and modification time, each number closed by a dot: 120 bytes changed at 5 s and 7 ns give
// "120.5.7.". A file that cannot be examined gives "-", so its appearing or vanishing counts as a
// change too.
std::string stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ".";
}

// Today's hours as the page shows them: "all", "none", or "09:00-17:00, 19:00-22:30".
std::string today_hours(const sysop::Availability& a) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  (void)::localtime_r(&t, &tm);
  // Local time picks the day, and tm_wday counts from 0 for Sunday, so both arrays are indexed
  // that way.
  const auto day = static_cast<std::size_t>(tm.tm_wday);
  if (a.all_day.at(day)) return "all";
  if (a.hours.at(day).empty()) return "none";
  const auto hhmm = [](int minutes) {
    // Minutes since midnight: 1350 gives 1350 / 60 = 22 and 1350 % 60 = 30, so "22:30".
    char text[16];
    (void)std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
    return std::string(text);
  };
  std::string out;
  for (const auto& [from, to] : a.hours.at(day)) {
    if (!out.empty()) out += ", ";
    out += hhmm(from) + "-" + hhmm(to);
  }
  return out;
}

}  // namespace

ConsoleAlerts::ConsoleAlerts(boost::asio::io_context& io, AlertsOptions options,
                             std::function<void()> changed)
    : o_(std::move(options)), changed_(std::move(changed)), timer_(io) {
  sysop::PageWatcher::Options w;
  w.config = sysop::load_alert_config(o_.alerts_path);
  (void)sysop::load_availability(o_.availability_path);
  w.state_folder = o_.state_folder;
  w.availability_path = o_.availability_path;
  w.public_url = o_.public_url;
  w.who = "natterby-web";
  w.log = [](const std::string& line) { std::fprintf(stderr, "natterby-web: %s\n", line.c_str()); };
  watcher_ = std::make_unique<sysop::PageWatcher>(std::move(w));
  // Taken before the timer starts, so the state found at the start is not reported as a change.
  last_ = fingerprint();
  look_again();
}

ConsoleAlerts::~ConsoleAlerts() = default;

void ConsoleAlerts::status(uint32_t pid, const machine::host::attach::StatusReport& s) {
  watcher_->status(pid, s);
}

void ConsoleAlerts::gone(uint32_t pid) {
  watcher_->gone(pid);
}

std::string ConsoleAlerts::fingerprint() const {
  return stamp(machine::host::page_log_path(o_.state_folder)) +
         stamp(machine::host::pages_seen_path(o_.state_folder)) + stamp(o_.availability_path);
}

// A second's look at the files the doors and the other console change: a few stat calls.
void ConsoleAlerts::look_again() {
  timer_.expires_after(std::chrono::seconds(1));
  timer_.async_wait([this](boost::system::error_code ec) {
    // Destroying the timer aborts the wait; the return comes before any member is touched.
    if (ec) return;
    watcher_->try_lock();
    if (std::string now = fingerprint(); now != last_) {
      // Stored before the callback runs, so one change is reported once.
      last_ = std::move(now);
      if (changed_) changed_();
    }
    look_again();
  });
}

nlohmann::json ConsoleAlerts::state() const {
  nlohmann::json missed = nlohmann::json::array();
  for (const auto& p : machine::host::missed_pages(o_.state_folder)) {
    missed.push_back({{"node", p.node},
                      {"user", p.user},
                      {"alias", p.alias},
                      {"reason", p.reason},
                      {"start", p.start},
                      {"end", p.end},
                      {"outcome", machine::page_outcome_key(p.outcome)}});
  }
  // These values stand when the availability file is refused; the error text beside them tells the
  // page why.
  nlohmann::json available{{"on", true}, {"now", true}, {"today", "all"}, {"error", nullptr}};
  try {
    const auto a = sysop::load_availability(o_.availability_path);
    available["on"] = a.on;
    available["now"] = a.now();
    available["today"] = today_hours(a);
  } catch (const sysop::ConfigError& e) {
    available["error"] = e.what();
  }
  return nlohmann::json{{"missed", std::move(missed)},
                        {"availability", std::move(available)},
                        {"watcher", watcher_->active() ? "active" : "passive"}};
}

std::string ConsoleAlerts::message() const {
  nlohmann::json j{{"type", "alerts"}};
  j.update(state());
  // Invalid UTF-8 is replaced, where a plain dump() would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ConsoleAlerts::push_key(std::string& why) const {
  return sysop::vapid_public_key(o_.state_folder, why);
}

bool ConsoleAlerts::subscribe(const std::string& json, std::string& why) {
  const auto s = sysop::parse_subscription(json, why);
  return s && sysop::store_subscription(o_.state_folder, *s, why);
}

bool ConsoleAlerts::mark_seen() {
  const bool ok = machine::host::mark_pages_seen(o_.state_folder);
  last_ = fingerprint();
  if (ok && changed_) changed_();
  return ok;
}

bool ConsoleAlerts::set_available(bool on, std::string& why) {
  const bool ok = sysop::set_availability(o_.availability_path, on, why);
  last_ = fingerprint();
  if (ok && changed_) changed_();
  return ok;
}

}  // namespace web
