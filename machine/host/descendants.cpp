#include "machine/host/descendants.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace machine::host {
namespace {

// More processes than a page command starts; past these the rest wait for the next round.
constexpr std::size_t kMaxProcesses = 8192;

struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
};

// The kernel's directory entry as getdents64 gives it.
struct DirEntry64 {
  uint64_t inode;
  int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

pid_t number_of(const char* text) {
  pid_t n = 0;
  if (*text == '\0') return 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return 0;
    n = n * 10 + (*text - '0');
  }
  return n;
}

// The parent's process id from /proc/PID/stat: after the name in parentheses (which may hold
// anything, so the last ')' ends it), the state, then the parent.
pid_t parent_of(pid_t pid) {
  std::array<char, 64> path{};
  std::array<char, 32> digits{};
  std::size_t n = 0;
  for (pid_t p = pid; p > 0 && n < digits.size(); p /= 10) {
    digits.at(n++) = static_cast<char>('0' + p % 10);
  }
  std::size_t at = 0;
  for (const char c : {'/', 'p', 'r', 'o', 'c', '/'}) path.at(at++) = c;
  while (n > 0) path.at(at++) = digits.at(--n);
  for (const char c : {'/', 's', 't', 'a', 't'}) path.at(at++) = c;
  const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::array<char, 1024> text{};
  const ssize_t got = ::read(fd, text.data(), text.size() - 1);
  ::close(fd);
  if (got <= 0) return 0;
  const char* end = nullptr;
  for (ssize_t i = 0; i < got; ++i) {
    if (text.at(static_cast<std::size_t>(i)) == ')') end = text.data() + i;
  }
  if (end == nullptr || end + 4 >= text.data() + got) return 0;
  const char* p = end + 4;  // ") S " and then the parent
  pid_t parent = 0;
  while (*p >= '0' && *p <= '9') parent = parent * 10 + (*p++ - '0');
  return parent;
}

}  // namespace

int signal_descendants(int signo) {
  std::array<Process, kMaxProcesses> all{};
  std::size_t count = 0;
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  alignas(DirEntry64) std::array<char, 8192> buf{};
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, buf.data(), buf.size());
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // Read field by field: a record's start is aligned by the kernel, not for the compiler
      // (a 32-bit ARM build refuses the cast).
      const char* record = buf.data() + at;
      unsigned short length = 0;
      std::memcpy(&length, record + offsetof(DirEntry64, length), sizeof length);
      if (length == 0) break;
      at += length;
      const pid_t pid = number_of(record + offsetof(DirEntry64, name));
      if (pid <= 0 || count == all.size()) continue;
      all.at(count++) = Process{pid, parent_of(pid)};
    }
  }
  ::close(proc);
  // Descendants are marked generation by generation: a parent is marked before its children.
  std::array<bool, kMaxProcesses> ours{};
  const pid_t self = ::getpid();
  int signalled = 0;
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (ours.at(i)) continue;
      bool child = all.at(i).parent == self;
      for (std::size_t j = 0; j < count && !child; ++j) {
        child = ours.at(j) && all.at(j).pid == all.at(i).parent;
      }
      if (!child) continue;
      ours.at(i) = true;
      grew = true;
      if (::kill(all.at(i).pid, signo) == 0) ++signalled;
    }
  }
  return signalled;
}

}  // namespace machine::host
