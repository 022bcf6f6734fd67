/*
 * Holds both ends of the talk between the watcher and the sending process. send() and page_ended()
 * queue JSON lines and wake a thread, whose loop starts the process when there is a job, hands it
 * the lines over a socket pair and reads back log and done lines. With no job left it closes its
 * writing half, which ends the process. run_sending_process is the other end: it needs the setup
 * line first, then passes jobs and page ends to a SendLoop. A job stays on the books until its
 * done line comes, its process ends, or no process can be started.
 */
#include "sysop/alert_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "machine/host/host_files.h"
#include "sysop/curl_library.h"
#include "sysop/send_loop.h"
#include "sysop/web_push.h"

extern char** environ;  // NOLINT: the watcher's own, the sending process's too

namespace sysop {
namespace {

using machine::host::UniqueFd;
using nlohmann::json;

// One message a line; a body or a mail (bytes) in base64url.
std::string line_of(const json& j) {
  // JSON escapes a newline inside a string and this dump adds none, so the one added here is the
  // only one and take_lines can split on it. Invalid UTF-8 would be replaced, hence base64url for
  // bytes that must arrive unchanged.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The key "url" marks a request and its absence a mail; job_of tells them apart by that, so the
// two functions must change together.
json job_json(uint64_t id, const AlertJob& job) {
  json j{{"id", id}, {"target", job.target}, {"page", job.page}};
  if (const auto* r = std::get_if<HttpRequest>(&job.what)) {
    j["url"] = r->url;
    j["headers"] = r->headers;
    j["body"] = base64url_encode(r->body);
    const RequestSealing& z = r->sealing;
    j["seal"] = {{"hmac", z.hmac_secret},
                 {"p256dh", z.push_p256dh},
                 {"auth", z.push_auth},
                 {"key_folder", z.push_key_folder},
                 {"subject", z.push_subject}};
  } else {
    const auto& m = std::get<MailMessage>(job.what);
    j["argv"] = m.argv;
    j["mail"] = base64url_encode(m.text);
  }
  return j;
}

// Throws nlohmann::json::exception or std::runtime_error when it is not a job.
AlertJob job_of(const json& j) {
  AlertJob job;
  job.target = j.at("target").get<std::string>();
  job.page = j.at("page").get<uint64_t>();
  // A failed decoding throws, so a damaged body is refused and not sent as an empty one.
  const auto bytes = [&](const char* key) {
    auto b = base64url_decode(j.at(key).get<std::string>());
    if (!b) throw std::runtime_error(std::string("bad ") + key);
    return *b;
  };
  if (j.contains("url")) {
    HttpRequest r;
    r.url = j.at("url").get<std::string>();
    r.headers = j.at("headers").get<std::vector<std::string>>();
    r.body = bytes("body");
    const json& z = j.at("seal");
    r.sealing = {z.at("hmac").get<std::string>(), z.at("p256dh").get<std::string>(),
                 z.at("auth").get<std::string>(), z.at("key_folder").get<std::string>(),
                 z.at("subject").get<std::string>()};
    job.what = std::move(r);
  } else {
    MailMessage m;
    m.argv = j.at("argv").get<std::vector<std::string>>();
    // The first argument names the program to run, so an empty list cannot be a mail job.
    if (m.argv.empty()) throw std::runtime_error("no program");
    m.text = bytes("mail");
    job.what = std::move(m);
  }
  return job;
}

// log and program stay behind: a function cannot cross to another process, and the program has
// been started by then. options_of must read the same keys, with durations as whole milliseconds.
json setup_json(const AlertSender::Options& o) {
  return {{"setup",
           {{"ca_file", o.ca_file},
            {"timeout_ms", o.timeout.count()},
            {"give_up_ms", o.give_up.count()},
            {"first_pause_ms", o.first_pause.count()}}}};
}

AlertSender::Options options_of(const json& j) {
  AlertSender::Options o;
  o.ca_file = j.at("ca_file").get<std::string>();
  o.timeout = std::chrono::milliseconds(j.at("timeout_ms").get<int64_t>());
  o.give_up = std::chrono::milliseconds(j.at("give_up_ms").get<int64_t>());
  o.first_pause = std::chrono::milliseconds(j.at("first_pause_ms").get<int64_t>());
  return o;
}

// Whole lines taken from the front of buffer.
std::vector<std::string> take_lines(std::string& buffer) {
  // "a\nb\nc" gives a and b and leaves c in the buffer, to be completed by a later read.
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n', from)) {
    lines.push_back(buffer.substr(from, nl - from));
    from = nl + 1;
  }
  buffer.erase(0, from);
  return lines;
}

// Uses send() for MSG_NOSIGNAL, so fd must be a socket; the sending process's standard output is
// one. A partial send goes on from done, and a closed other end gives false, not SIGPIPE.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ending_text(int status) {
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

struct AlertSender::Impl {
  struct Pending {
    uint64_t id = 0;  // the job's; 0 for the other lines
    std::string line;
  };

  Options o;
  // Guards what callers share with the thread: pending, jobs, next_id and stop. pid and link
  // belong to the thread alone until the destructor has joined it.
  std::mutex m;
  std::deque<Pending> pending;           // not yet handed to the sending process
  std::size_t written = 0;               // of pending.front()
  std::map<uint64_t, std::string> jobs;  // not yet done: their targets
  std::set<uint64_t> handed;             // of those, the ones the running process has
  // Starts at 1, because 0 marks the lines that are not jobs.
  uint64_t next_id = 1;
  bool stop = false;
  UniqueFd wake_read;
  UniqueFd wake_write;

  // The sending process, while there is one.
  pid_t pid = -1;
  UniqueFd link;
  bool closing = false;  // told to end: no job is left
  std::string heard;

  // The pipe does not block; when it is full the write fails, but the bytes already in it wake
  // poll() just as well.
  void wake() const {
    const char c = 1;
    (void)::write(wake_write.get(), &c, 1);
  }

  // Called with m held. On failure the jobs are dropped, so that the loop does not try again at
  // once for the same ones.
  void start_process(std::vector<std::string>& said) {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()) != 0) {
      said.push_back(std::string("the sending process cannot be started: ") + std::strerror(errno));
      return drop_jobs(said, "not sent: no sending process");
    }
    UniqueFd ours(ends[0]);
    // Closed in the watcher on return. The child then holds the only copy of its end, and its exit
    // shows as end of file on link.
    UniqueFd theirs(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
    // Closes what the watcher had open without close-on-exec; standard error, 2, stays shared.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The watcher's signal mask and dispositions are not the sending process's.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signo);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Without these flags posix_spawn would ignore the mask and the defaults set above.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = o.program;
    std::string mode = kSendingMode;
    std::array<char*, 3> argv{program.data(), mode.data(), nullptr};
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (rc != 0) {
      pid = -1;
      said.push_back("the sending process (" + program +
                     ") cannot be started: " + std::strerror(rc));
      return drop_jobs(said, "not sent: no sending process");
    }
    link = std::move(ours);
    closing = false;
    written = 0;
    // In front of jobs already waiting, since the process passes over jobs that come before its
    // setup. written is 0 here because the front line has changed.
    pending.push_front({0, line_of(setup_json(o))});
  }

  // Every job still waiting is logged as not sent, and forgotten.
  void drop_jobs(std::vector<std::string>& said, const std::string& why) {
    for (const auto& [id, target] : jobs) {
      std::string line = "alert " + target + ": ";
      line += why;
      said.push_back(line);
    }
    jobs.clear();
    handed.clear();
    pending.clear();
    written = 0;
  }

  // Called with m held, so it must not block: what the socket does not take now waits for POLLOUT.
  // If 60 of a line's 100 bytes go out, written is 60 and the next send begins there.
  void hand_over() {
    while (pid > 0 && !closing && !pending.empty()) {
      const Pending& p = pending.front();
      const ssize_t n = ::send(link.get(), p.line.data() + written, p.line.size() - written,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) return;  // full, or the process has ended (heard when its end is read)
      written += static_cast<std::size_t>(n);
      if (written < p.line.size()) continue;
      // A job counts as handed only when its whole line is out. One that is partly out stays in
      // pending and goes to the next process if this one dies.
      if (p.id != 0) handed.insert(p.id);
      pending.pop_front();
      written = 0;
    }
  }

  void heard_line(const std::string& line, std::vector<std::string>& said) {
    try {
      const json j = json::parse(line);
      if (j.contains("log")) {
        said.push_back(j.at("log").get<std::string>());
      } else if (j.contains("done")) {
        const auto id = j.at("done").get<uint64_t>();
        // Taken off both lists, so process_ended does not report it; when jobs becomes empty,
        // run() lets the process end.
        jobs.erase(id);
        handed.erase(id);
      }
    } catch (const json::exception&) {
      said.push_back("the sending process wrote a line that is not JSON");
    }
  }

  void process_ended(std::vector<std::string>& said) {
    int status = 0;
    // Waits for the exit and reaps the process, starting over when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool quietly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!quietly || !handed.empty()) {
      said.push_back("the sending process (" + std::to_string(pid) + ") " + ending_text(status));
    }
    // Handed jobs are given up, not handed on, as nothing here tells whether they got through.
    // Jobs still in pending remain, and the loop's next pass starts a process for them.
    for (const uint64_t id : handed) {
      said.push_back("alert " + jobs[id] + ": not sent: the sending process ended");
      jobs.erase(id);
    }
    handed.clear();
    written = 0;  // a line begun is handed whole to the next process
    pid = -1;
    link.reset();
    closing = false;
    heard.clear();
  }

  void run() {
    for (;;) {
      std::vector<std::string> said;
      bool want_out = false;
      {
        const std::lock_guard<std::mutex> lock(m);
        if (stop) return;
        // Covers the first job as well as jobs left over when a process has ended.
        if (pid < 0 && !jobs.empty()) start_process(said);
        if (pid < 0 && jobs.empty()) pending.clear();  // page ends with nothing to end
        if (pid > 0 && !closing && jobs.empty() && pending.empty()) {
          (void)::shutdown(link.get(), SHUT_WR);  // the process ends when it reads that
          // From here hand_over sends nothing. A job that comes now waits until process_ended
          // clears this flag, and then gets a new process.
          closing = true;
        }
        hand_over();
        // POLLOUT is asked for only while lines wait; a socket with room is always ready for it,
        // and poll() would return at once, over and over.
        want_out = pid > 0 && !closing && !pending.empty();
      }
      // Logged after the lock is released, here and at the end of the pass, so a slow log does not
      // hold up send() and a log that calls it does not deadlock.
      for (const auto& line : said) say(line);
      said.clear();
      // poll() skips a negative descriptor, so without a process only the pipe is watched.
      std::array<pollfd, 2> fds{pollfd{wake_read.get(), POLLIN, 0},
                                pollfd{pid > 0 ? link.get() : -1,
                                       static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if ((fds[0].revents & POLLIN) != 0) {
        std::array<char, 64> drain{};
        // Empties the pipe, so many wakes cost one pass; the read fails when nothing is left, as
        // the pipe does not block.
        while (::read(wake_read.get(), drain.data(), drain.size()) > 0) {
        }
      }
      // A hang-up is read like data: recv() first gives the process's last lines and returns 0
      // only after them.
      if (pid > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        std::array<char, 4096> buf{};
        const ssize_t n = ::recv(link.get(), buf.data(), buf.size(), MSG_DONTWAIT);
        const std::lock_guard<std::mutex> lock(m);
        if (n > 0) {
          heard.append(buf.data(), static_cast<std::size_t>(n));
          for (const auto& line : take_lines(heard)) heard_line(line, said);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          process_ended(said);
        }
      }
      for (const auto& line : said) say(line);
    }
  }

  void say(const std::string& line) const {
    if (o.log) o.log(line);
  }
};

// The thread starts last, when the options and the pipe are in place; if the pipe fails, the throw
// leaves no thread to join.
AlertSender::AlertSender(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
  std::array<int, 2> wake{-1, -1};
  if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("the alerts' wake-up pipe: ") + std::strerror(errno));
  }
  impl_->wake_read = UniqueFd(wake[0]);
  impl_->wake_write = UniqueFd(wake[1]);
  thread_ = std::thread([this] { impl_->run(); });
}

AlertSender::~AlertSender() {
  {
    // Released before the join, as run() needs this lock to see stop.
    const std::lock_guard<std::mutex> lock(impl_->m);
    impl_->stop = true;
  }
  impl_->wake();
  thread_.join();
  // Joined first, so pid no longer changes. Alerts not yet through are given up here without a log
  // line, and the wait leaves no zombie.
  if (impl_->pid > 0) {
    (void)::kill(impl_->pid, SIGTERM);
    int status = 0;
    (void)::waitpid(impl_->pid, &status, 0);
  }
}

void AlertSender::send(const AlertJob& job) {
  {
    const std::lock_guard<std::mutex> lock(impl_->m);
    const uint64_t id = impl_->next_id++;
    impl_->jobs[id] = job.target;
    impl_->pending.push_back({id, line_of(job_json(id, job))});
  }
  impl_->wake();
}

void AlertSender::page_ended(uint64_t page) {
  {
    const std::lock_guard<std::mutex> lock(impl_->m);
    if (impl_->jobs.empty()) return;
    // Queued behind the page's jobs, so the process knows them before it hears that the page has
    // ended.
    impl_->pending.push_back({0, line_of(json{{"ended", page}})});
  }
  impl_->wake();
}

TryResult AlertSender::try_once(const Options& options, const AlertJob& job) {
  try {
    const CurlLibrary curl;
    return SendLoop::try_once(curl, options, job);
  } catch (const std::runtime_error& e) {
    return {false, e.what()};
  }
}

int run_sending_process() {
  // A sendmail that ends before it has read its message must not end the sending with it.
  (void)::signal(SIGPIPE, SIG_IGN);
  // Declared before loop, as is tell, because the loop uses both and locals are destroyed in
  // reverse order.
  std::optional<CurlLibrary> curl;
  const auto tell = [](const json& j) { return write_all(1, line_of(j)); };
  try {
    curl.emplace();
  } catch (const std::runtime_error& e) {
    (void)tell({{"log", std::string("alerts cannot be sent: ") + e.what()}});
    return 1;
  }
  std::optional<SendLoop> loop;
  std::string in;
  for (;;) {
    bool readable = false;
    // Until the setup has come there is nothing to send, so poll() waits for input alone;
    // afterwards step() does the sending and tells whether input is there.
    if (loop) {
      readable = loop->step(0);
    } else {
      pollfd fd{0, POLLIN, 0};
      readable = ::poll(&fd, 1, -1) > 0;
    }
    if (!readable) continue;
    std::array<char, 16384> buf{};
    const ssize_t n = ::read(0, buf.data(), buf.size());
    if (n == 0) return 0;  // the watcher has no job left, or has ended
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return 1;
    }
    // A job may be longer than one read; its parts gather here until the newline comes.
    in.append(buf.data(), static_cast<std::size_t>(n));
    for (const auto& line : take_lines(in)) {
      // One try per line, so a bad line is logged and the lines after it are still handled.
      try {
        const json j = json::parse(line);
        if (j.contains("setup")) {
          AlertSender::Options o = options_of(j.at("setup"));
          o.log = [&tell](const std::string& said) { (void)tell({{"log", said}}); };
          loop.emplace(*curl, std::move(o), [&tell](uint64_t id) { (void)tell({{"done", id}}); });
        } else if (j.contains("ended") && loop) {
          loop->page_ended(j.at("ended").get<uint64_t>());
        } else if (j.contains("id") && loop) {
          const auto id = j.at("id").get<uint64_t>();
          try {
            loop->add(id, job_of(j));
          } catch (const std::exception&) {
            (void)tell({{"done", id}});  // never to be sent: the watcher is not kept waiting
            throw;
          }
        }
      } catch (const std::exception& e) {
        (void)tell({{"log", std::string("the sending process could not read a job: ") + e.what()}});
      }
    }
  }
}

}  // namespace sysop
