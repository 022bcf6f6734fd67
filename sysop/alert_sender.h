#pragma once
// Sends the alerts, on a thread of its own, so a slow or failing target never holds up the
// watcher nor another target: HTTP requests through libcurl (one multi handle for all), mail
// through the system's sendmail. Each alert is tried with a time-out and tried again with a
// growing pause until it gets through, its page ends, or a minute has passed; every failed
// try is logged with the target's name.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace sysop {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POSTed
};

struct MailMessage {
  std::vector<std::string> argv;  // sendmail and its arguments
  std::string text;               // headers, a blank line, the body
};

struct AlertJob {
  std::string target;  // its name, for the log
  uint64_t page = 0;   // the page it is for (0: none, a test)
  std::variant<HttpRequest, MailMessage> what;
};

struct TryResult {
  bool ok = false;
  std::string what;  // "HTTP 200", "timed out after 5 s", ...
};

class AlertSender {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::string ca_file;                          // trusted besides the system's certificates
    std::chrono::milliseconds timeout{5000};      // one try
    std::chrono::milliseconds give_up{60000};     // no try starts later than this after the first
    std::chrono::milliseconds first_pause{500};   // before the second try; doubled each time
    std::function<void(const std::string&)> log;  // called on the sender's thread
  };
  explicit AlertSender(Options options);
  ~AlertSender();
  AlertSender(const AlertSender&) = delete;
  AlertSender& operator=(const AlertSender&) = delete;

  // Starts at once.
  void send(AlertJob job);
  // The page has ended: what has not got through yet is not tried again.
  void page_ended(uint64_t page);
  // One try of one job, waited for (--test-alert).
  static TryResult try_once(const Options& options, const AlertJob& job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace sysop
