#pragma once
// The watcher's mind: from the doors' status, which page starts and ends, and what the alert
// targets are sent. One watcher per user is active, the one holding the lock on the page log;
// another started stays passive, says so, and takes over once the lock is free. Used by
// natterby-web and natterby-sysop --watch alike, each on its own loop.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "machine/host/attach_protocol.h"
#include "machine/host/host_files.h"
#include "sysop/alert_config.h"
#include "sysop/alert_messages.h"
#include "sysop/alert_sender.h"

namespace sysop {

using PushJobs = std::function<std::vector<AlertJob>(const AlertTarget&, const PageNews&)>;
// The Web Push requests from the subscriptions in state_folder.
PushJobs default_push_jobs(const std::string& state_folder, const AlertConfig& config);

class PageWatcher {
 public:
  struct Options {
    std::optional<AlertConfig> config;  // none: nothing to send, the lock all the same
    std::string state_folder;           // the page log's
    std::string availability_path;
    std::string public_url;  // when the config names none (natterby-web's --public-url)
    std::string who;         // the program, for its lines
    std::function<void(const std::string&)> log;  // from any thread
    // The Web Push requests for a page, one per subscription (natterby-web's store).
    std::function<std::vector<AlertJob>(const AlertTarget&, const PageNews&)> push_jobs;
  };
  explicit PageWatcher(Options options);
  ~PageWatcher();
  PageWatcher(const PageWatcher&) = delete;
  PageWatcher& operator=(const PageWatcher&) = delete;

  [[nodiscard]] bool active() const { return active_; }
  // A passive watcher tries the lock again (every couple of seconds).
  void try_lock();

  void status(uint32_t pid, const machine::host::attach::StatusReport& s);
  // The door's connection ended (its last status came, or it vanished).
  void gone(uint32_t pid);

  // Sends NAME one test; the line that says what came back.
  static std::string test_alert(
      const AlertConfig& config, const std::string& name,
      const std::function<std::vector<AlertJob>(const AlertTarget&, const PageNews&)>& push_jobs);

 private:
  struct Ringing {
    uint64_t page = 0;
    PageNews news;
  };
  void start_page(uint32_t pid, const machine::host::attach::StatusReport& s);
  void end_page(uint32_t pid, machine::PageOutcome outcome);
  void dispatch(const PageNews& news);
  void say(const std::string& line) const;

  Options o_;
  std::unique_ptr<AlertSender> sender_;
  machine::host::UniqueFd lock_;
  bool active_ = false;
  bool told_passive_ = false;
  uint64_t next_page_ = 1;
  std::map<uint32_t, Ringing> ringing_;
  std::set<uint32_t> seen_;                      // the doors whose status has come
  static constexpr uint32_t kPageStillNew = 60;  // seconds
};

// What the door's texts say in UTF-8.
std::string utf8_text(const std::string& cp437);

}  // namespace sysop
