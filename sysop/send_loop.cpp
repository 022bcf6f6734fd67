/*
 * Delivers alert jobs over HTTP through libcurl or by a spawned sendmail, and retries those that
 * fail. add() queues a job; step() starts the tries that are due, erases finished jobs, sleeps in
 * curl_multi_poll, then collects outcomes from libcurl and waitpid. The outcome of a queued try
 * goes through finish(), which tears the try down and either sets the next time or ends the job.
 * Queued jobs move on only inside step(), so it has to be called over and over. try_once() uses
 * the same two builders without the queue.
 */
#include "sysop/send_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sysop/alert_messages.h"
#include "sysop/curl_library.h"
#include "sysop/web_push.h"

extern char** environ;  // NOLINT: the process's own, passed on to sendmail

namespace sysop {
namespace {

using Clock = AlertSender::Clock;
using std::chrono::milliseconds;

constexpr std::size_t kKeptAnswer = 512;  // of what came back, for --test-alert

// libcurl takes any return but the full count as a write error and ends the transfer, so n is
// returned even when part is dropped. With 500 bytes kept and 100 arriving, 12 are appended and
// 100 returned.
size_t keep_answer(char* data, size_t size, size_t count, void* user) {
  auto* kept = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (kept->size() < kKeptAnswer) kept->append(data, std::min(n, kKeptAnswer - kept->size()));
  return n;
}

// One HTTP try's handle, owning what it points at.
struct HttpTry {
  const CurlLibrary& curl;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string answer;
  explicit HttpTry(const CurlLibrary& c) : curl(c) {}
  // The easy handle goes first because it still points at the header list. A handle in a multi
  // must be taken out of it before this runs, as finish() and ~Impl do.
  ~HttpTry() {
    if (easy != nullptr) curl.curl_easy_cleanup(easy);
    if (headers != nullptr) curl.curl_slist_free_all(headers);
  }
  HttpTry(const HttpTry&) = delete;
  HttpTry& operator=(const HttpTry&) = delete;
};

// The request sealed as it asks (signed, encrypted), ready to go; nullptr with why.
std::unique_ptr<HttpTry> make_http_try(const CurlLibrary& c, const AlertSender::Options& o,
                                       HttpRequest r, std::string& why) {
  // r is a copy, so the header is added for this try alone; a retry starts again from the job's
  // unsealed request.
  if (!r.sealing.hmac_secret.empty()) {
    r.headers.push_back("X-Natterby-Signature: sha256=" +
                        hmac_sha256_hex(r.sealing.hmac_secret, r.body));
  }
  if (!r.sealing.push_p256dh.empty()) {
    why = seal_push(r);
    if (!why.empty()) return nullptr;
  }
  auto t = std::make_unique<HttpTry>(c);
  t->easy = c.curl_easy_init();
  CURL* e = t->easy;
  if (e == nullptr) {
    why = "libcurl could not make a request";
    return nullptr;
  }
  // libcurl keeps a pointer to the header list, so t owns the list as long as the handle. The body
  // is copied, since r ends with this function; its size is set first so that exactly that many
  // bytes are copied, zero bytes among them.
  for (const auto& h : r.headers) t->headers = c.curl_slist_append(t->headers, h.c_str());
  (void)c.curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  (void)c.curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
  (void)c.curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  (void)c.curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
  (void)c.curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  (void)c.curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  (void)c.curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  (void)c.curl_easy_setopt(e, CURLOPT_USERAGENT, "natterby-alerts/1");
  curl_write_callback write = keep_answer;
  (void)c.curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write);
  (void)c.curl_easy_setopt(e, CURLOPT_WRITEDATA, &t->answer);
  if (!o.ca_file.empty()) {
    // The sysop's certificates, and the system's as well.
    (void)c.curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
    (void)c.curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  return t;
}

TryResult http_result(HttpTry& t, CURLcode code) {
  if (code != CURLE_OK) return {false, t.curl.curl_easy_strerror(code)};
  long status = 0;
  (void)t.curl.curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  std::string what = "HTTP " + std::to_string(status);
  // A redirect fails too: libcurl does not follow one unless told to, so a 302 arrives here as it
  // is.
  return {status >= 200 && status < 300, what};
}

// sendmail, started with the message on its standard input.
struct MailTry {
  pid_t pid = -1;
  int pidfd = -1;
  MailTry() = default;
  // Kills a program still running and waits for it, so no zombie stays behind; this is how a
  // time-out stops sendmail. mail_result() sets pid to -1 once the program is collected, so a
  // number the system may have reused is not killed.
  ~MailTry() {
    if (pid > 0) {
      (void)::kill(pid, SIGKILL);
      int status = 0;
      (void)::waitpid(pid, &status, 0);
    }
    if (pidfd >= 0) (void)::close(pidfd);
  }
  MailTry(const MailTry&) = delete;
  MailTry& operator=(const MailTry&) = delete;
};

std::unique_ptr<MailTry> start_mail(const MailMessage& m, std::string& error) {
  std::array<int, 2> pipe_fds{-1, -1};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The actions run in the order they were added, so standard input is in place by now. Without
  // this the child would inherit other descriptors that lack close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args = m.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The sending process ignores SIGPIPE; sendmail gets the default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  auto t = std::make_unique<MailTry>();
  int rc = ::posix_spawnp(&t->pid, argv[0], &actions, &attr, argv.data(), environ);
  // Only a bare name gets the second chance; one with a slash is a path already, and its ENOENT
  // stands.
  if (rc == ENOENT && args[0].find('/') == std::string::npos) {
    // Debian keeps it out of a user's PATH.
    rc = ::posix_spawn(&t->pid, "/usr/sbin/sendmail", &actions, &attr, argv.data(), environ);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  (void)::close(pipe_fds[0]);
  // posix_spawn returns the error number instead of setting errno. pid has no defined value after
  // a failure, so it goes back to -1 before the destructor could kill by it.
  if (rc != 0) {
    t->pid = -1;
    (void)::close(pipe_fds[1]);
    error = args[0] + " cannot be started: " + std::strerror(rc);
    return nullptr;
  }
  // The system call itself: Debian 12's cross C libraries declare pidfd_open without C linkage.
  t->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, t->pid, 0U));
  // A message is a few hundred bytes: the pipe takes it whole, whatever the program does.
  (void)::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
  // Closing the write end afterwards gives sendmail its end of input. After a short or failed
  // write, t's destructor kills the program.
  const ssize_t n = ::write(pipe_fds[1], m.text.data(), m.text.size());
  (void)::close(pipe_fds[1]);
  if (n != static_cast<ssize_t>(m.text.size())) {
    error = "the message could not be handed to " + args[0];
    return nullptr;
  }
  return t;
}

// The mail's outcome once its program has ended; nullopt while it runs.
std::optional<TryResult> mail_result(MailTry& t) {
  int status = 0;
  const pid_t got = ::waitpid(t.pid, &status, WNOHANG);
  if (got == 0) return std::nullopt;
  t.pid = -1;
  if (got < 0) return TryResult{false, std::strerror(errno)};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return TryResult{true, "sendmail took it"};
  if (WIFEXITED(status)) {
    return TryResult{false, "sendmail ended with exit code " + std::to_string(WEXITSTATUS(status))};
  }
  return TryResult{false, "sendmail was ended by a signal"};
}

// Rounds up: 1500 ms reads as 2 s, and 1 ms as 1 s, not 0 s.
std::string seconds_text(milliseconds ms) {
  return std::to_string((ms.count() + 999) / 1000) + " s";
}

}  // namespace

// The job list has no lock, so calls must not overlap. Active objects are held by pointer because
// libcurl is given their addresses, which must stay put while the vector changes.
struct SendLoop::Impl {
  struct Active {
    uint64_t id = 0;
    AlertJob job;
    int tries = 0;
    Clock::time_point first{};
    Clock::time_point next{};
    milliseconds pause{};
    // Set on success, on giving up and when the page ends; step() erases the job once no try is in
    // flight either.
    bool cancelled = false;
    std::unique_ptr<HttpTry> http;
    std::unique_ptr<MailTry> mail;
    Clock::time_point try_started{};
    [[nodiscard]] bool in_flight() const { return http != nullptr || mail != nullptr; }
  };

  const CurlLibrary& curl;
  AlertSender::Options o;
  // Called from inside step() while active is being rearranged, so it must not call add().
  std::function<void(uint64_t)> done;
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Active>> active;

  Impl(const CurlLibrary& c, AlertSender::Options options, std::function<void(uint64_t)> d)
      : curl(c), o(std::move(options)), done(std::move(d)), multi(c.curl_multi_init()) {}
  // The easy handles have to leave the multi handle before they are cleaned up, and the multi
  // handle goes last.
  ~Impl() {
    for (auto& a : active) {
      if (a->http) (void)curl.curl_multi_remove_handle(multi, a->http->easy);
    }
    active.clear();
    (void)curl.curl_multi_cleanup(multi);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void say(const std::string& line) const {
    if (o.log) o.log(line);
  }

  // Where a try cannot even be started, finish() is called at once, so it counts as a failed try
  // and has its pause.
  void start_try(Active& a, Clock::time_point now) {
    ++a.tries;
    a.try_started = now;
    if (const auto* r = std::get_if<HttpRequest>(&a.job.what)) {
      std::string why;
      a.http = make_http_try(curl, o, *r, why);
      if (a.http) {
        (void)curl.curl_easy_setopt(a.http->easy, CURLOPT_PRIVATE, &a);
        (void)curl.curl_multi_add_handle(multi, a.http->easy);
        return;
      }
      return finish(a, {false, why}, now);
    }
    std::string error;
    a.mail = start_mail(std::get<MailMessage>(a.job.what), error);
    if (!a.mail) finish(a, {false, error}, now);
  }

  void finish(Active& a, const TryResult& r, Clock::time_point now) {
    if (a.http) {
      (void)curl.curl_multi_remove_handle(multi, a.http->easy);
      a.http.reset();
    }
    a.mail.reset();
    const std::string who = "alert " + a.job.target + ": ";
    if (r.ok) {
      say(who + "sent (" + r.what + ", try " + std::to_string(a.tries) + ")");
      a.cancelled = true;
      a.next = Clock::time_point::max();
      return;
    }
    say(who + "try " + std::to_string(a.tries) + " failed: " + r.what);
    // With a first_pause of 10 s and a give_up of 60 s, quick failures at 0, 10 and 30 s set
    // pauses of 10, 20 and 40 s. The third puts the next try at 70 s, past the limit, so the job
    // is given up at once, without waiting out that pause.
    a.pause = a.tries == 1 ? o.first_pause : a.pause * 2;
    a.next = now + a.pause;
    if (a.cancelled) {
      say(who + "not tried again: the page has ended");
    } else if (a.next - a.first > o.give_up) {
      say(who + "given up after " + std::to_string(a.tries) + " tries");
      a.cancelled = true;
    }
  }

  bool step(int fd) {
    auto now = Clock::now();
    for (auto& a : active) {
      if (!a->in_flight() && !a->cancelled && a->next <= now) start_try(*a, now);
    }
    active.erase(std::remove_if(active.begin(), active.end(),
                                [this](const auto& a) {
                                  // A cancelled job with a try in flight is kept until finish()
                                  // has run, since libcurl may still hold its address.
                                  const bool over = a->cancelled && !a->in_flight();
                                  if (over && done) done(a->id);
                                  return over;
                                }),
                 active.end());
    // Sleep until the next try is due, a mail's program ends, or news comes.
    milliseconds wait{1000};
    std::vector<curl_waitfd> fds;
    if (fd >= 0) fds.push_back(curl_waitfd{fd, CURL_WAIT_POLLIN, 0});
    for (const auto& a : active) {
      if (!a->in_flight()) {
        wait = std::min(wait, std::chrono::duration_cast<milliseconds>(a->next - now));
      } else if (a->mail) {
        if (a->mail->pidfd >= 0) fds.push_back(curl_waitfd{a->mail->pidfd, CURL_WAIT_POLLIN, 0});
        // libcurl knows nothing of a mail's time-out, and pidfd may be -1, so the loop comes round
        // about every 50 ms while a mail is out.
        wait = std::min(wait, milliseconds(50));
      }
    }
    int numfds = 0;
    (void)curl.curl_multi_poll(multi, fds.data(), static_cast<unsigned>(fds.size()),
                               static_cast<int>(std::max<int64_t>(wait.count(), 0)), &numfds);
    const bool readable = fd >= 0 && (fds[0].revents & CURL_WAIT_POLLIN) != 0;
    int running = 0;
    (void)curl.curl_multi_perform(multi, &running);
    now = Clock::now();
    int left = 0;
    while (CURLMsg* msg = curl.curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Active* a = nullptr;
      (void)curl.curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &a);
      // The result is worked out before finish() runs, as libcurl drops msg once the handle is
      // removed.
      if (a != nullptr && a->http) finish(*a, http_result(*a->http, msg->data.result), now);
    }
    for (auto& a : active) {
      if (!a->mail) continue;
      if (auto r = mail_result(*a->mail)) {
        finish(*a, *r, now);
      } else if (now - a->try_started > o.timeout) {
        finish(*a, {false, "timed out after " + seconds_text(o.timeout)}, now);
      }
    }
    return readable;
  }
};

SendLoop::SendLoop(const CurlLibrary& curl, AlertSender::Options options,
                   std::function<void(uint64_t id)> done)
    : impl_(std::make_unique<Impl>(curl, std::move(options), std::move(done))) {}

// Defined here, where Impl is a complete type, as unique_ptr needs to delete it.
SendLoop::~SendLoop() = default;

void SendLoop::add(uint64_t id, AlertJob job) {
  auto a = std::make_unique<Impl::Active>();
  a->id = id;
  a->job = std::move(job);
  a->first = Clock::now();
  a->next = a->first;
  impl_->active.push_back(std::move(a));
}

// A try in flight is left to end and may still get through; a waiting job is erased by the next
// step().
void SendLoop::page_ended(uint64_t page) {
  for (auto& a : impl_->active) {
    if (a->job.page == page) a->cancelled = true;
  }
}

bool SendLoop::step(int fd) {
  return impl_->step(fd);
}

TryResult SendLoop::try_once(const CurlLibrary& curl, const AlertSender::Options& options,
                             const AlertJob& job) {
  if (const auto* r = std::get_if<HttpRequest>(&job.what)) {
    std::string why;
    auto t = make_http_try(curl, options, *r, why);
    if (!t) return {false, why};
    TryResult result = http_result(*t, curl.curl_easy_perform(t->easy));
    if (!t->answer.empty()) result.what += ": " + t->answer;
    return result;
  }
  std::string error;
  auto mail = start_mail(std::get<MailMessage>(job.what), error);
  if (!mail) return {false, error};
  const auto until = Clock::now() + options.timeout;
  // Asks about every 20 ms. After a time-out the MailTry leaves scope, which kills the program.
  while (Clock::now() < until) {
    if (auto r = mail_result(*mail)) return *r;
    (void)::usleep(20000);
  }
  return {false, "timed out after " + seconds_text(options.timeout)};
}

}  // namespace sysop
