#include "machine/host/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "machine/host/host_files.h"

namespace machine::host {
namespace {

// How often a wait for the child also looks for a child stopped by its terminal.
constexpr int kStopLookMs = 1000;
// How long a child has to end once the run's end signal was passed on to it.
constexpr auto kChildEndGrace = std::chrono::seconds(2);

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool same_open_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The child's standard descriptors, duplicated above 2 (and closed on exec), so that placing
// one on 0-2 in the child never overwrites another it still needs.
std::array<UniqueFd, 3> child_stdio(const std::optional<ChildTerminal>& terminal) {
  const std::array<int, 3> wanted =
      terminal ? std::array<int, 3>{terminal->input, terminal->output, terminal->error}
               : std::array<int, 3>{-1, -1, -1};
  std::array<UniqueFd, 3> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (wanted.at(i) >= 0) out.at(i) = UniqueFd{::fcntl(wanted.at(i), F_DUPFD_CLOEXEC, 3)};
    if (!out.at(i).valid()) out.at(i) = UniqueFd{::open("/dev/null", O_RDWR | O_CLOEXEC)};
  }
  return out;
}

// In the forked child, so only calls that are safe there.
[[noreturn]] void start_child(const std::string& path, char* const* argv, char* const* envp,
                              const std::string& cwd, const std::array<UniqueFd, 3>& stdio,
                              int foreground, bool own_session, unsigned int open_max) {
  if (own_session) {
    (void)::setsid();
  } else {
    ::setpgid(0, 0);
  }
  if (foreground >= 0) {
    // A background group may take the foreground only while it ignores SIGTTOU.
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(foreground, ::getpid());
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(stdio.at(static_cast<std::size_t>(i)).get(), i) != i) ::_exit(127);
  }
  if (own_session) (void)::ioctl(0, TIOCSCTTY, 0);
  if (::close_range(3, ~0U, 0) != 0) {
    for (unsigned int fd = 3; fd < open_max; ++fd) ::close(static_cast<int>(fd));
  }
  // Dispositions the program set (SIGPIPE, SIGINT ignored) are not the child's.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
  ::execve(path.c_str(), argv, envp);
  ::_exit(127);
}

// The child's wait status, or -1. The wait is a poll on the child's pidfd and on the run's
// signals; a child stopped by its terminal is let go on, as the program has no job control to
// come back to. A signal that ends the run is passed on to the child's process group, which
// gets a short while to end before it is killed: the door leaves nothing running behind it.
int wait_for_child(pid_t pid, SignalWatcher* signals) {
  using Clock = std::chrono::steady_clock;
  // By its system call: the C library's header for it is not ready for C++.
  const UniqueFd pidfd{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))};
  std::optional<Clock::time_point> passed_on;
  bool killed = false;
  for (;;) {
    int look_ms = kStopLookMs;
    if (passed_on) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*passed_on + kChildEndGrace - Clock::now());
      look_ms = std::clamp(static_cast<int>(left.count()), 0, kStopLookMs);
    }
    if (pidfd.valid()) {
      std::array<pollfd, 2> fds{pollfd{pidfd.get(), POLLIN, 0}, pollfd{-1, POLLIN, 0}};
      if (signals != nullptr && !passed_on) fds[1].fd = signals->wake_fd();
      if (::poll(fds.data(), fds.size(), look_ms) < 0 && errno != EINTR) return -1;
    } else if (passed_on) {
      ::usleep(20'000);  // without a pidfd, the grace is looked at now and then
    }
    if (signals != nullptr && !passed_on) {
      if (const auto signo = signals->end_signal()) {
        ::kill(-pid, *signo);
        passed_on = Clock::now();
      }
    }
    if (passed_on && !killed && Clock::now() >= *passed_on + kChildEndGrace) {
      ::kill(-pid, SIGKILL);
      killed = true;
    }
    int status = 0;
    const bool no_hang = pidfd.valid() || (passed_on && !killed);
    const pid_t got = ::waitpid(pid, &status, WUNTRACED | (no_hang ? WNOHANG : 0));
    if (got == pid && WIFSTOPPED(status)) {
      ::kill(-pid, SIGCONT);
    } else if (got == pid) {
      return status;
    } else if (got < 0 && errno != EINTR) {
      return -1;
    }
  }
}

void take_foreground_back(int tty) {
  // The program's group is in the background now: it may set the foreground only while
  // SIGTTOU is blocked.
  sigset_t ttou;
  sigset_t saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &saved);
  ::tcsetpgrp(tty, ::getpgrp());
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

ChildTerminal without_lines(ChildTerminal terminal, std::span<const int> line_fds) {
  const auto is_line = [&](int fd) {
    return fd >= 0 && std::any_of(line_fds.begin(), line_fds.end(),
                                  [fd](int line) { return line >= 0 && same_open_file(fd, line); });
  };
  for (int* fd : {&terminal.input, &terminal.output, &terminal.error, &terminal.foreground}) {
    if (is_line(*fd)) *fd = -1;
  }
  return terminal;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string host_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && *shell == '/' && is_executable(shell)) return shell;
  return "/bin/sh";
}

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment, const std::string& cwd,
                          const std::optional<ChildTerminal>& terminal, SignalWatcher* signals) {
  std::vector<std::string> argv_store{path};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<std::string> env_store = environment;
  auto argv = c_strings(argv_store);
  auto envp = c_strings(env_store);
  const std::array<UniqueFd, 3> stdio = child_stdio(terminal);
  const int tty = terminal ? terminal->foreground : -1;
  const int foreground = tty >= 0 && ::tcgetpgrp(tty) == ::getpgrp() ? tty : -1;
  rlimit files{};
  const unsigned int open_max =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
          ? static_cast<unsigned int>(files.rlim_cur)
          : 1024U;

  // The child starts in the DOS current directory; spawn has no portable chdir, so fork.
  const pid_t pid = ::fork();
  if (pid < 0) return ProcessResult{false, errno, 0};
  const bool own_session = terminal && terminal->own_session;
  if (pid == 0) {
    start_child(path, argv.data(), envp.data(), cwd, stdio, foreground, own_session, open_max);
  }
  // Both sides set the group and the foreground, so neither waits on the other; a child that
  // starts its own session makes its group itself (setsid refuses a group leader).
  if (!own_session) ::setpgid(pid, pid);
  if (foreground >= 0) ::tcsetpgrp(foreground, pid);
  const int status = wait_for_child(pid, signals);
  if (foreground >= 0) take_foreground_back(foreground);
  if (status < 0) return ProcessResult{true, 0, 255};
  ProcessResult result{true, 0, 0};
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

}  // namespace machine::host
