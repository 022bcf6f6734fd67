#include "sysop/alert_sender.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

extern char** environ;  // NOLINT: the watcher's own, passed on to sendmail

namespace sysop {
namespace {

using Clock = AlertSender::Clock;
using std::chrono::milliseconds;

constexpr std::size_t kKeptAnswer = 512;  // of what came back, for --test-alert

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

size_t keep_answer(char* data, size_t size, size_t count, void* user) {
  auto* kept = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (kept->size() < kKeptAnswer) kept->append(data, std::min(n, kKeptAnswer - kept->size()));
  return n;
}

// One HTTP try's handle, owning what it points at.
struct HttpTry {
  std::unique_ptr<CURL, EasyFree> easy;
  std::unique_ptr<curl_slist, SlistFree> headers;
  std::string answer;
};

std::unique_ptr<HttpTry> make_http_try(const AlertSender::Options& o, const HttpRequest& r) {
  auto t = std::make_unique<HttpTry>();
  t->easy.reset(curl_easy_init());
  CURL* e = t->easy.get();
  if (e == nullptr) return nullptr;
  curl_slist* list = nullptr;
  for (const auto& h : r.headers) list = curl_slist_append(list, h.c_str());
  t->headers.reset(list);
  (void)curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  (void)curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
  (void)curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  (void)curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
  (void)curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  (void)curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  (void)curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  (void)curl_easy_setopt(e, CURLOPT_USERAGENT, "natterby-alerts/1");
  (void)curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, keep_answer);
  (void)curl_easy_setopt(e, CURLOPT_WRITEDATA, &t->answer);
  if (!o.ca_file.empty()) {
    // The sysop's certificates, and the system's as well.
    (void)curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
    (void)curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  return t;
}

TryResult http_result(HttpTry& t, CURLcode code) {
  if (code != CURLE_OK) return {false, curl_easy_strerror(code)};
  long status = 0;
  (void)curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  std::string what = "HTTP " + std::to_string(status);
  return {status >= 200 && status < 300, what};
}

// sendmail, started with the message on its standard input.
struct MailTry {
  pid_t pid = -1;
  int pidfd = -1;
  ~MailTry() {
    if (pid > 0) {
      (void)::kill(pid, SIGKILL);
      int status = 0;
      (void)::waitpid(pid, &status, 0);
    }
    if (pidfd >= 0) (void)::close(pidfd);
  }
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
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args = m.argv;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t = std::make_unique<MailTry>();
  int rc = ::posix_spawnp(&t->pid, argv[0], &actions, nullptr, argv.data(), environ);
  if (rc == ENOENT && args[0].find('/') == std::string::npos) {
    // Debian keeps it out of a user's PATH.
    rc = ::posix_spawn(&t->pid, "/usr/sbin/sendmail", &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  (void)::close(pipe_fds[0]);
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

std::string seconds_text(milliseconds ms) {
  return std::to_string((ms.count() + 999) / 1000) + " s";
}

}  // namespace

struct AlertSender::Impl {
  struct Active {
    AlertJob job;
    int tries = 0;
    Clock::time_point first{};
    Clock::time_point next{};
    milliseconds pause{};
    bool cancelled = false;
    std::unique_ptr<HttpTry> http;
    std::unique_ptr<MailTry> mail;
    Clock::time_point try_started{};
    [[nodiscard]] bool in_flight() const { return http != nullptr || mail != nullptr; }
  };

  Options o;
  std::mutex m;
  std::vector<AlertJob> incoming;
  std::vector<uint64_t> ended;
  bool stop = false;
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Active>> active;

  void say(const std::string& line) const {
    if (o.log) o.log(line);
  }

  void start_try(Active& a, Clock::time_point now) {
    ++a.tries;
    a.try_started = now;
    if (const auto* r = std::get_if<HttpRequest>(&a.job.what)) {
      a.http = make_http_try(o, *r);
      if (a.http) {
        (void)curl_easy_setopt(a.http->easy.get(), CURLOPT_PRIVATE, &a);
        (void)curl_multi_add_handle(multi, a.http->easy.get());
        return;
      }
      return finish(a, {false, "libcurl could not make a request"}, now);
    }
    std::string error;
    a.mail = start_mail(std::get<MailMessage>(a.job.what), error);
    if (!a.mail) finish(a, {false, error}, now);
  }

  void finish(Active& a, const TryResult& r, Clock::time_point now) {
    if (a.http) {
      (void)curl_multi_remove_handle(multi, a.http->easy.get());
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
    a.pause = a.tries == 1 ? o.first_pause : a.pause * 2;
    a.next = now + a.pause;
    if (a.cancelled) {
      say(who + "not tried again: the page has ended");
    } else if (a.next - a.first > o.give_up) {
      say(who + "given up after " + std::to_string(a.tries) + " tries");
      a.cancelled = true;
    }
  }

  void run() {
    for (;;) {
      {
        const std::lock_guard<std::mutex> lock(m);
        if (stop) return;
        const auto now = Clock::now();
        for (auto& job : incoming) {
          auto a = std::make_unique<Active>();
          a->job = std::move(job);
          a->first = now;
          a->next = now;
          active.push_back(std::move(a));
        }
        incoming.clear();
        for (const uint64_t page : ended) {
          for (auto& a : active) {
            if (a->job.page == page) a->cancelled = true;
          }
        }
        ended.clear();
      }
      auto now = Clock::now();
      for (auto& a : active) {
        if (!a->in_flight() && !a->cancelled && a->next <= now) start_try(*a, now);
      }
      active.erase(std::remove_if(active.begin(), active.end(),
                                  [](const auto& a) { return a->cancelled && !a->in_flight(); }),
                   active.end());
      // Sleep until the next try is due, a mail's program ends, or news comes.
      milliseconds wait{1000};
      std::vector<curl_waitfd> fds;
      for (const auto& a : active) {
        if (!a->in_flight()) {
          wait = std::min(wait, std::chrono::duration_cast<milliseconds>(a->next - now));
        } else if (a->mail) {
          if (a->mail->pidfd >= 0) fds.push_back(curl_waitfd{a->mail->pidfd, CURL_WAIT_POLLIN, 0});
          wait = std::min(wait, milliseconds(50));
        }
      }
      int numfds = 0;
      (void)curl_multi_poll(multi, fds.data(), static_cast<unsigned>(fds.size()),
                            static_cast<int>(std::max<int64_t>(wait.count(), 0)), &numfds);
      int running = 0;
      (void)curl_multi_perform(multi, &running);
      now = Clock::now();
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Active* a = nullptr;
        (void)curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &a);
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
    }
  }
};

AlertSender::AlertSender(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
  impl_->multi = curl_multi_init();
  thread_ = std::thread([this] { impl_->run(); });
}

AlertSender::~AlertSender() {
  {
    const std::lock_guard<std::mutex> lock(impl_->m);
    impl_->stop = true;
  }
  (void)curl_multi_wakeup(impl_->multi);
  thread_.join();
  for (auto& a : impl_->active) {
    if (a->http) (void)curl_multi_remove_handle(impl_->multi, a->http->easy.get());
  }
  impl_->active.clear();
  (void)curl_multi_cleanup(impl_->multi);
}

void AlertSender::send(AlertJob job) {
  {
    const std::lock_guard<std::mutex> lock(impl_->m);
    impl_->incoming.push_back(std::move(job));
  }
  (void)curl_multi_wakeup(impl_->multi);
}

void AlertSender::page_ended(uint64_t page) {
  {
    const std::lock_guard<std::mutex> lock(impl_->m);
    impl_->ended.push_back(page);
  }
  (void)curl_multi_wakeup(impl_->multi);
}

TryResult AlertSender::try_once(const Options& options, const AlertJob& job) {
  if (const auto* r = std::get_if<HttpRequest>(&job.what)) {
    auto t = make_http_try(options, *r);
    if (!t) return {false, "libcurl could not make a request"};
    TryResult result = http_result(*t, curl_easy_perform(t->easy.get()));
    if (!t->answer.empty()) result.what += ": " + t->answer;
    return result;
  }
  std::string error;
  auto mail = start_mail(std::get<MailMessage>(job.what), error);
  if (!mail) return {false, error};
  const auto until = Clock::now() + options.timeout;
  while (Clock::now() < until) {
    if (auto r = mail_result(*mail)) return *r;
    (void)::usleep(20000);
  }
  return {false, "timed out after " + seconds_text(options.timeout)};
}

}  // namespace sysop
