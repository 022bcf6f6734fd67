#include "machine/host/page_alert.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/host/descendants.h"
#include "machine/host/process_runner.h"

namespace machine::host {
namespace {

// How long the watchdog gives a program between "end" (SIGTERM) and the kill.
constexpr unsigned kGraceSeconds = 2;
// How often the watchdog looks again for what is left to kill.
constexpr long kKillRoundNs = 10'000'000;
constexpr int kKillRounds = 500;

// The '=' right after the name makes the match exact: PATH does not match PATHEXT=x. A missing
// name and an empty value both give an empty string.
std::string lookup(const std::vector<std::string>& environment, const std::string& name) {
  for (const std::string& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

// The program's host path: as given when it names a folder, else found on PATH.
std::string find_program(const std::string& name, const std::vector<std::string>& environment) {
  if (name.find('/') != std::string::npos) return is_executable(name) ? name : std::string();
  std::string path = lookup(environment, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  std::size_t from = 0;
  // The <= lets a trailing colon count as one more, empty folder: in "/bin:" the second round
  // starts at 5, the size, and looks in the current directory.
  while (from <= path.size()) {
    const std::size_t colon = std::min(path.find(':', from), path.size());
    const std::string folder = path.substr(from, colon - from);
    std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (is_executable(candidate)) return candidate;
    from = colon + 1;
  }
  return {};
}

// Does nothing but must be installed: by default SIGALRM would end the watchdog, and if ignored it
// would not interrupt waitpid.
extern "C" void on_watchdog_alarm(int /*signo*/) {}

// The pointers lead into items, which must stay alive and unchanged until execve; the null ends
// the list as execve requires.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Reaps the watchdog's children until none is left (it ends then) or the alarm rings.
void wait_for_all() {
  for (;;) {
    int status = 0;
    if (::waitpid(-1, &status, 0) >= 0) continue;
    if (errno == ECHILD) ::_exit(0);
    return;  // EINTR: the alarm
  }
}

// Runs in the forked watchdog, which may only make async-signal-safe calls: everything it
// needs was made before the fork.
[[noreturn]] void watchdog(const char* path, char* const* argv, char* const* envp, unsigned limit) {
  (void)::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) (void)::dup2(null, fd);
  (void)::close_range(3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (const int signo : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD}) {
    (void)::sigaction(signo, &standard, nullptr);
  }
  // Whatever the program leaves behind, in the background or in a session of its own, becomes
  // the watchdog's child when its parent ends: nothing escapes the limit.
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const pid_t child = ::fork();
  if (child < 0) ::_exit(1);
  if (child == 0) {
    (void)::setpgid(0, 0);
    ::execve(path, argv, envp);
    ::_exit(127);
  }
  (void)::setpgid(child, child);
  struct sigaction wake {};
  wake.sa_handler = on_watchdog_alarm;
  sigemptyset(&wake.sa_mask);
  (void)::sigaction(SIGALRM, &wake, nullptr);  // no SA_RESTART: the alarm ends the wait
  // Every process of the page's is waited for until the limit; the watchdog ends once none
  // is left.
  (void)::alarm(limit);
  wait_for_all();
  (void)::kill(-child, SIGTERM);
  (void)signal_descendants(SIGTERM);
  (void)::alarm(kGraceSeconds);
  wait_for_all();
  // Killed round by round: what a killed parent leaves comes to the watchdog for the next.
  for (int round = 0; round < kKillRounds; ++round) {
    (void)::kill(-child, SIGKILL);
    (void)signal_descendants(SIGKILL);
    int status = 0;
    pid_t got = 0;
    while ((got = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (got < 0 && errno == ECHILD) ::_exit(0);
    const timespec pause{0, kKillRoundNs};
    (void)::nanosleep(&pause, nullptr);
  }
  ::_exit(0);
}

class PageAlert final : public DoorStatusWatcher {
 public:
  explicit PageAlert(PageAlertOptions options) : options_(std::move(options)) {}

  void door_status_changed(const DoorStatus& status, DoorEvent event) override {
    if (event != DoorEvent::PageStarted || options_.command.empty()) return;
    std::string path = find_program(options_.command.front(), options_.environment);
    if (path.empty()) {
      say("NATTERBY_PAGE_COMMAND: '" + options_.command.front() + "' cannot be run (not found)");
      return;
    }
    std::vector<std::string> args = options_.command;
    std::vector<std::string> env = page_alert_environment(options_.environment, status);
    auto argv = c_strings(args);
    auto envp = c_strings(env);
    // At least 1, because alarm(0) sets no alarm and the watchdog would wait without end.
    const auto limit = static_cast<unsigned>(std::max<int64_t>(1, options_.time_limit.count()));
    // The door forks once; that child starts the watchdog and ends at once, so the door has
    // it back at once and the watchdog belongs to init from then on.
    const pid_t starter = ::fork();
    if (starter < 0) {
      say(std::string("NATTERBY_PAGE_COMMAND: cannot start it: ") + std::strerror(errno));
      return;
    }
    if (starter == 0) {
      const pid_t dog = ::fork();
      if (dog == 0) watchdog(path.c_str(), argv.data(), envp.data(), limit);
      ::_exit(dog < 0 ? 1 : 0);
    }
    int status_code = 0;
    // Waits only for the starter, which ends right after its fork; taking its status leaves no
    // zombie, and an interrupted wait is repeated.
    while (::waitpid(starter, &status_code, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  void say(const std::string& line) const {
    if (options_.log) options_.log(line);
  }

  PageAlertOptions options_;
};

}  // namespace

std::unique_ptr<DoorStatusWatcher> make_page_alert(PageAlertOptions options) {
  return std::make_unique<PageAlert>(std::move(options));
}

}  // namespace machine::host
