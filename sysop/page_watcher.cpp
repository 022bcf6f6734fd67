/*
 * Works out from the doors' status reports when a page starts and ends, and sends alerts about new
 * and missed pages to the configured targets. Reports update a table of ringing pages keyed by the
 * door's process id, and each start or missed end becomes a news item that is filtered per target
 * and handed to the sender. Tracking goes on in a passive watcher too; only the sending step asks
 * whether this one holds the lock, so after a takeover it already knows which pages are ringing.
 * The tables have no locking of their own, so status, gone and try_lock belong on one thread.
 */
#include "sysop/page_watcher.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "machine/host/cp437.h"
#include "machine/host/page_log.h"
#include "sysop/availability.h"
#include "sysop/web_push.h"

namespace sysop {

namespace attach = machine::host::attach;

std::string utf8_text(const std::string& cp437) {
  std::string out;
  for (const char c : cp437) {
    machine::host::cp437::append_utf8(out,
                                      machine::host::cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  return out;
}

namespace {

int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

AlertSender::Options sender_options(const AlertConfig& c,
                                    std::function<void(const std::string&)> log) {
  AlertSender::Options o;
  o.ca_file = c.ca_file;
  o.timeout = c.timeout;
  o.log = std::move(log);
  return o;
}

// A Web Push target can yield several jobs or none, and none when no push function was given;
// other kinds yield exactly one.
std::vector<AlertJob> jobs_of(
    const AlertConfig& config, const AlertTarget& t, const PageNews& news,
    const std::function<std::vector<AlertJob>(const AlertTarget&, const PageNews&)>& push_jobs) {
  if (t.kind == TargetKind::WebPush) {
    return push_jobs ? push_jobs(t, news) : std::vector<AlertJob>{};
  }
  return {job_for(config, t, news)};
}

}  // namespace

std::string push_subject(const AlertConfig& config) {
  // RFC 8292's contact: the console's address when there is one.
  return config.public_url.empty() ? "mailto:sysop@localhost" : config.public_url;
}

// The folder and the subject are copied into the returned function, so it can outlive config but
// does not see later changes to it.
PushJobs default_push_jobs(const std::string& state_folder, const AlertConfig& config) {
  return [state_folder, subject = push_subject(config)](const AlertTarget& t, const PageNews& n) {
    return push_jobs(state_folder, t, n, subject);
  };
}

PageWatcher::PageWatcher(Options options) : o_(std::move(options)) {
  // The address must be filled in before the push function is made, since push_subject reads it at
  // that moment. start_page also builds its links from it.
  if (o_.config && o_.config->public_url.empty()) o_.config->public_url = o_.public_url;
  if (o_.config && !o_.push_jobs) o_.push_jobs = default_push_jobs(o_.state_folder, *o_.config);
  if (o_.config) {
    // A key that cannot be made is only logged; the watcher still starts and serves its other
    // targets.
    for (const auto& t : o_.config->targets) {
      std::string why;
      // Made at the first start, so a browser can subscribe before the first page.
      if (t.kind == TargetKind::WebPush && !vapid_key_made(o_.state_folder) &&
          vapid_public_key(o_.state_folder, why).empty()) {
        say("Web Push: " + why);
      }
    }
  }
  // Without targets there is no sender, and dispatch then returns at once, while the lock is still
  // taken and pages are still tracked.
  if (o_.config && !o_.config->targets.empty()) {
    sender_ = std::make_unique<AlertSender>(sender_options(*o_.config, o_.log));
  }
  try_lock();
}

PageWatcher::~PageWatcher() = default;

void PageWatcher::say(const std::string& line) const {
  if (o_.log) o_.log(line);
}

// Can be called again at any time: it does nothing once active, and a passive watcher keeps the
// opened file for its next try. told_passive_ is shared by both passive messages, so repeated
// tries do not fill the log.
void PageWatcher::try_lock() {
  if (active_) return;
  if (!lock_.valid()) {
    if (!machine::host::make_state_folder(o_.state_folder)) {
      if (!told_passive_) {
        say(o_.state_folder + " cannot be used (" + std::strerror(errno) +
            "): this watcher stays passive and sends no alerts");
        told_passive_ = true;
      }
      return;
    }
    const std::string log = machine::host::page_log_path(o_.state_folder);
    // O_NOFOLLOW refuses a symbolic link in the log's place, and O_CLOEXEC keeps programs started
    // from here from inheriting the descriptor and holding the lock with it.
    lock_ = machine::host::UniqueFd(
        ::open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock_.valid()) return;
  }
  // LOCK_NB returns at once instead of stalling the caller's loop. The kernel drops the lock when
  // the holder's descriptor is closed, even by a crash, which is what lets a passive watcher take
  // over.
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0) {
    active_ = true;
    const std::size_t n = o_.config ? o_.config->targets.size() : 0;
    say("the active watcher: " + (o_.config
                                      ? std::to_string(n) + " alert target" + (n == 1 ? "" : "s") +
                                            " from " + o_.config->path
                                      : std::string("no alerts file, pages are only logged")));
    return;
  }
  if (!told_passive_) {
    say("another watcher of this user's is active (it holds the lock on " +
        machine::host::page_log_path(o_.state_folder) +
        "): this one stays passive and sends no alerts until that one ends");
    told_passive_ = true;
  }
}

void PageWatcher::status(uint32_t pid, const attach::StatusReport& s) {
  const bool rings = ringing_.count(pid) != 0;
  // Only a door's first report can count as a late start. A page 20 seconds old then is announced;
  // one of 90 seconds, or without an age, is not, as the missing age defaults to the limit itself.
  const bool first_sight = seen_.insert(pid).second;
  // A door first seen while it pages, within the page's time, started it before this watcher
  // could look.
  const bool late_start = first_sight && s.phase == machine::DoorPhase::Paging &&
                          s.page_age_s.value_or(kPageStillNew) < kPageStillNew;
  if (s.event == machine::DoorEvent::PageStarted || late_start) {
    // The old page is closed first, because start_page overwrites the door's entry and the sender
    // would never hear that it ended.
    if (rings) end_page(pid, machine::PageOutcome::Other);
    start_page(pid, s);
  } else if (rings &&
             (s.event == machine::DoorEvent::PageEnded || s.event == machine::DoorEvent::Ended ||
              s.phase != machine::DoorPhase::Paging)) {
    // Leaving the paging phase is enough to get here, so a page also ends when its PageEnded event
    // was not seen.
    end_page(pid, s.page_outcome);
  }
}

// Forgetting the process id makes a later door that reuses it count as first seen. A page still
// ringing has no reported outcome, so it ends as Other.
void PageWatcher::gone(uint32_t pid) {
  seen_.erase(pid);
  if (ringing_.count(pid) != 0) end_page(pid, machine::PageOutcome::Other);
}

// The start is reckoned back from the page's age: 20 seconds old means 20 seconds before now, and
// no age means now. The entry is stored even in a passive watcher, whose dispatch sends nothing.
void PageWatcher::start_page(uint32_t pid, const attach::StatusReport& s) {
  Ringing r;
  r.page = next_page_++;
  r.news.kind = PageNews::Kind::Page;
  r.news.page = r.page;
  r.news.node = s.node;
  r.news.user = utf8_text(s.user_name);
  r.news.alias = utf8_text(s.alias);
  r.news.reason = utf8_text(s.page_reason);
  r.news.start = wall_now() - static_cast<int64_t>(s.page_age_s.value_or(0));
  if (o_.config) r.news.link = node_link(o_.config->public_url, s.node);
  ringing_[pid] = r;
  dispatch(r.news);
}

void PageWatcher::end_page(uint32_t pid, machine::PageOutcome outcome) {
  const auto it = ringing_.find(pid);
  if (it == ringing_.end()) return;
  // Copied before the erase, which destroys the entry. The missed news keeps the page's start,
  // user and reason but takes a new number, as the old one has just been reported to the sender as
  // ended.
  PageNews news = it->second.news;
  ringing_.erase(it);
  if (sender_) sender_->page_ended(news.page);
  if (!machine::page_missed(outcome)) return;
  news.kind = PageNews::Kind::Missed;
  news.outcome = outcome;
  news.page = next_page_++;
  dispatch(news);
}

// sender_ exists only when there is a config, so o_.config can be used below without a check.
// Availability is read anew for each news item, so a change applies without a restart; a file that
// raises ConfigError counts as available rather than silencing alerts.
void PageWatcher::dispatch(const PageNews& news) {
  if (!active_ || !sender_) return;
  bool available = true;
  try {
    available = load_availability(o_.availability_path).now();
  } catch (const ConfigError& e) {
    say(std::string(e.what()) + " (taken as available)");
  }
  for (const AlertTarget& t : o_.config->targets) {
    // Targets set to Pages skip missed news, those set to Missed skip new pages, and any other
    // setting gets both. all_hours overrides only the sysop's availability, not this choice.
    const bool wanted = news.kind == PageNews::Kind::Missed ? t.send != SendWhat::Pages
                                                            : t.send != SendWhat::Missed;
    if (!wanted || (!available && !t.all_hours)) continue;
    for (const AlertJob& job : jobs_of(*o_.config, t, news, o_.push_jobs)) sender_->send(job);
  }
}

// Skips the lock, the availability and the target's choice of news, and tries each job directly to
// report its result. Each job gives one line, and a single failure puts "!" before the whole text,
// even if other jobs were sent.
std::string PageWatcher::test_alert(
    const AlertConfig& config, const std::string& name,
    const std::function<std::vector<AlertJob>(const AlertTarget&, const PageNews&)>& push_jobs) {
  const AlertTarget* t = config.find(name);
  if (t == nullptr) return "no target " + name + " in " + config.path;
  PageNews news;
  news.kind = PageNews::Kind::Test;
  news.node = 0;
  news.user = "Natterby";
  news.reason = "a test alert";
  news.start = wall_now();
  news.link = node_link(config.public_url, 0);
  const auto jobs = jobs_of(config, *t, news, push_jobs);
  if (jobs.empty()) return name + ": nothing to send to (no browser has subscribed)";
  std::string out;
  bool all_ok = true;
  for (const AlertJob& job : jobs) {
    const TryResult r = AlertSender::try_once(sender_options(config, {}), job);
    all_ok = all_ok && r.ok;
    out += (out.empty() ? "" : "\n") + name + ": " + (r.ok ? "sent: " : "failed: ") + r.what;
  }
  return (all_ok ? "" : "!") + out;
}

}  // namespace sysop
