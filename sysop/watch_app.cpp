/*
 * Runs the modes that need no terminal, and words the missed pages and the availability for
 * display. run_watch and run_events each fill a FeedHandlers and hand it to run_feed, which
 * reports the doors' statuses and departures through it: the first passes them to a PageWatcher,
 * the second prints them as JSON lines. The other functions do one step and return. Missed pages
 * and availability are read afresh at each call, so nothing is kept here in between.
 */
#include "sysop/watch_app.h"

#include <array>
#include <chrono>
#include <ctime>

#include "machine/host/bbs_text.h"
#include "machine/host/page_log.h"
#include "sysop/availability.h"
#include "sysop/door_events.h"
#include "sysop/door_feed.h"
#include "sysop/page_watcher.h"

namespace sysop {
namespace {

namespace attach = machine::host::attach;

int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The buffer holds 31 characters and the terminator, ample for the two formats used below
// ("%Y-%m-%d %H:%M" gives 16). strftime leaves the contents unspecified when the result does not
// fit, so a longer format needs a larger buffer.
std::string local_time(int64_t t, const char* format) {
  const auto secs = static_cast<std::time_t>(t);
  std::tm tm{};
  (void)::localtime_r(&secs, &tm);
  std::array<char, 32> buf{};
  (void)std::strftime(buf.data(), buf.size(), format, &tm);
  return buf.data();
}

std::string spaced(const char* key) {
  std::string s = key;
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  return s;
}

// Keeps a user name or reason from breaking the tab-separated list: a tab inside it would look
// like a further field, a line end like a further record.
std::string one_line(std::string s) {
  for (char& c : s) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

std::string cp437_of(const std::string& utf8) {
  return machine::host::bbs_text_cp437(utf8, machine::BbsTextCharset::Utf8).cp437;
}

// The letter in brackets tells what pressing A would do next. Switched on but outside the hours
// still reads as away, yet there A switches off, which is why that case has its own text.
std::string availability_note(const std::string& path) {
  try {
    const Availability a = load_availability(path);
    if (!a.on) return "Away (A: available)";
    return a.now() ? "Available (A: away)" : "Away: outside your hours (A: off)";
  } catch (const ConfigError&) {
    return "Availability file unreadable";
  }
}

int run_watch(const SysopOptions& options) {
  PageWatcher::Options o;
  try {
    // Both files are loaded before the feed starts, so a faulty one ends the run with a message.
    // The availability is only checked here; the watcher gets its path, not the loaded value.
    o.config = load_alert_config(options.alerts_path);
    (void)load_availability(options.availability_path);
  } catch (const ConfigError& e) {
    std::fprintf(stderr, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  o.state_folder = options.state_folder;
  o.availability_path = options.availability_path;
  o.who = "natterby-sysop --watch";
  o.log = [](const std::string& line) {
    std::fprintf(stderr, "natterby-sysop --watch: %s\n", line.c_str());
  };
  PageWatcher watcher(std::move(o));
  // The handlers hold the watcher by reference, which works because run_feed returns before the
  // watcher goes out of scope.
  FeedHandlers h;
  h.status = [&](uint32_t pid, const auto&, const attach::StatusReport& now) {
    watcher.status(pid, now);
  };
  h.gone = [&](uint32_t pid, const auto&) { watcher.gone(pid); };
  h.tick = [&] { watcher.try_lock(); };
  // A passive watcher looks for the lock now and then; an active one sleeps.
  h.tick_every = std::chrono::milliseconds(watcher.active() ? 3'600'000 : 2000);
  h.problem = [](const std::string& p) {
    std::fprintf(stderr, "natterby-sysop --watch: %s\n", p.c_str());
  };
  return run_feed(options, h);
}

int run_events(const SysopOptions& options, FILE* out) {
  FeedHandlers h;
  h.status = [out](uint32_t pid, const std::optional<attach::StatusReport>& before,
                   const attach::StatusReport& now) {
    for (const std::string& line : status_events(pid, before, now, wall_now())) {
      std::fprintf(out, "%s\n", line.c_str());
    }
    // Output to a pipe is buffered in blocks, so without the flush a reading program would get an
    // event only after many more had gathered.
    std::fflush(out);
  };
  h.gone = [out](uint32_t pid, const std::optional<attach::StatusReport>& last) {
    std::fprintf(out, "%s\n", gone_event(pid, last, wall_now()).c_str());
    std::fflush(out);
  };
  h.tick_every = std::chrono::milliseconds(3'600'000);
  h.problem = [](const std::string& p) { std::fprintf(stderr, "natterby-sysop: %s\n", p.c_str()); };
  return run_feed(options, h);
}

int run_test_alert(const SysopOptions& options, const std::string& name, FILE* out, FILE* err) {
  std::optional<AlertConfig> config;
  try {
    config = load_alert_config(options.alerts_path);
  } catch (const ConfigError& e) {
    std::fprintf(err, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  if (!config) {
    std::fprintf(err, "natterby-sysop: there is no alerts file %s\n", options.alerts_path.c_str());
    return 1;
  }
  // A leading '!' in the answer marks a failure and is cut off before printing. A name that the
  // config does not have also gives exit code 1, whatever the answer says.
  std::string said =
      PageWatcher::test_alert(*config, name, default_push_jobs(options.state_folder, *config));
  const bool failed = !said.empty() && said[0] == '!';
  if (failed) said.erase(0, 1);
  std::fprintf(out, "%s\n", said.c_str());
  return failed || config->find(name) == nullptr ? 1 : 0;
}

int mark_seen(const SysopOptions& options, FILE* err) {
  if (!machine::host::mark_pages_seen(options.state_folder)) {
    std::fprintf(err, "natterby-sysop: the missed pages cannot be marked seen in %s\n",
                 options.state_folder.c_str());
    return 1;
  }
  return 0;
}

std::string missed_list_text(const std::string& state_folder) {
  std::string out;
  for (const auto& p : machine::host::missed_pages(state_folder)) {
    out += "missed\t" + std::to_string(p.node) + "\t" + one_line(p.user) + "\t" +
           local_time(p.start, "%Y-%m-%d %H:%M") + "\t" + machine::page_outcome_key(p.outcome) +
           "\t" + one_line(p.reason) + "\n";
  }
  return out;
}

std::vector<std::string> missed_notes(const std::string& state_folder) {
  std::vector<std::string> out;
  for (const auto& p : machine::host::missed_pages(state_folder)) {
    out.push_back("Missed: " + local_time(p.start, "%a %H:%M") + " node " + std::to_string(p.node) +
                  " " + one_line(p.user) + ", " + spaced(machine::page_outcome_key(p.outcome)) +
                  ": " + one_line(p.reason));
  }
  return out;
}

}  // namespace sysop
