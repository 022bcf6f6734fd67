#pragma once
// Hands the alerts to a sending process of their own (this same program, started again in
// its sending mode when the first alert comes and ended once none is left), so the watcher
// never maps libcurl nor keeps TLS state, and a slow, failing or crashing sender never holds
// up the watcher. The sending process (sysop/send_loop.h) tries each alert with a time-out and
// again with a growing pause until it gets through, its page ends, or a minute has passed; its
// lines, each failed try with the target's name, come back to the watcher's log. Jobs and
// lines go over a socket as JSON lines; a thread of the watcher's does that talking.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace sysop {

// What the sending process does to a request before each try, so that the watcher itself
// keeps clear of the crypto library's start-up and state.
struct RequestSealing {
  std::string hmac_secret;  // signs the body: X-Natterby-Signature (HMAC-SHA256)
  // Web Push: the body encrypted for the browser's keys (base64url), and the VAPID JWT signed
  // with the key kept in push_key_folder, for push_subject.
  std::string push_p256dh;
  std::string push_auth;
  std::string push_key_folder;
  std::string push_subject;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // POSTed
  RequestSealing sealing;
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
    std::string program = "/proc/self/exe";       // started with kSendingMode
  };
  explicit AlertSender(Options options);
  ~AlertSender();
  AlertSender(const AlertSender&) = delete;
  AlertSender& operator=(const AlertSender&) = delete;

  // Starts at once.
  void send(const AlertJob& job);
  // The page has ended: what has not got through yet is not tried again.
  void page_ended(uint64_t page);
  // One try of one job, in this process, waited for (--test-alert).
  static TryResult try_once(const Options& options, const AlertJob& job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

// The argument that starts natterby-sysop or natterby-web as the sending process; each
// program's main hands it to run_sending_process at once.
inline constexpr const char* kSendingMode = "--alert-sending-process";
// The sending process, its jobs read from standard input and its lines written to standard
// output, until standard input ends; the exit code.
int run_sending_process();

}  // namespace sysop
