// A program DOS runs for the door: its standard descriptors are the sysop's terminal or
// /dev/null and never a caller's line, it holds no other descriptor of the door, and it runs
// in a process group of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "machine/dos/dos_system.h"
#include "machine/host/line_codec.h"
#include "machine/host/process_runner.h"
#include "machine/host/stream_line.h"
#include "machine/host/utf8_line.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

namespace fs = std::filesystem;
using host::UniqueFd;

// What a descriptor of this process is open on, as /proc names it.
std::string OpenFileOf(int fd) {
  std::array<char, PATH_MAX> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
  return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
}

std::array<UniqueFd, 2> SocketPair() {
  std::array<int, 2> fds{};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
  return {UniqueFd{fds[0]}, UniqueFd{fds[1]}};
}

class ChildRig {
 public:
  ChildRig() {
    // The child lists its descriptors and its process group.
    std::ofstream(root_ / "CHILD.SH")
        << "#!/bin/sh\n"
           "exec 9>fds.out\n"
           "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\" >&9; done\n"
           "echo \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" > group.out\n";
    fs::permissions(root_ / "CHILD.SH", fs::perms::owner_all);
  }
  ChildRig(const ChildRig&) = delete;
  ChildRig& operator=(const ChildRig&) = delete;

  // Runs the child on a machine whose COM1 is line and whose console offers terminal.
  void Run(std::unique_ptr<LineDevice> line, std::optional<ChildTerminal> terminal) {
    MachineConfig c = rig::default_test_config();
    c.drives[2] = root_.string();
    c.start_directory = root_.string();
    std::array<std::unique_ptr<LineDevice>, 4> lines;
    lines[0] = std::move(line);
    rig::TestMachine t(c, std::move(lines));
    t.console().set_child_terminal(terminal);
    uint16_t code = 0xFFFF;
    t.run([&] {
      // Memory for the child, as a program gives it back before exec.
      Regs shrink;
      shrink.ax.set_h(0x4A);
      shrink.es = t.m().dos().psp_segment();
      shrink.bx = 0x1000;
      t.m().intr(0x21, shrink);
      code = t.m().dos().exec("C:\\CHILD.SH", "");
    });
    EXPECT_EQ(code, 0);
  }

  // The child's descriptors by number, each with what it was open on.
  [[nodiscard]] std::map<int, std::string> Descriptors() const {
    std::map<int, std::string> fds;
    std::ifstream in(root_ / "fds.out");
    int fd = 0;
    std::string target;
    while (in >> fd >> target) fds[fd] = target;
    return fds;
  }
  [[nodiscard]] std::pair<long, long> PidAndGroup() const {
    std::ifstream in(root_ / "group.out");
    long pid = 0;
    long group = 0;
    in >> pid >> group;
    return {pid, group};
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  rig::TempFolder temp_{"natterby-child"};
  fs::path root_ = temp_.path();
};

TEST(ChildProcess, GetsTheTerminalButNeverTheCallersLine) {
  auto [door_end, caller_end] = SocketPair();
  const std::string line_file = OpenFileOf(door_end.get());
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe2(pipe_fds.data(), O_CLOEXEC), 0);
  const UniqueFd pipe_in{pipe_fds[0]};
  const UniqueFd pipe_out{pipe_fds[1]};
  // A descriptor the door has open without close-on-exec; the child must not hold it either.
  ChildRig rig;
  std::ofstream(rig.root() / "stray.txt") << "stray";
  const UniqueFd stray{::open((rig.root() / "stray.txt").c_str(), O_RDONLY)};
  const std::string stray_file = OpenFileOf(stray.get());
  const UniqueFd line_copy{::fcntl(door_end.get(), F_DUPFD_CLOEXEC, 3)};

  struct Case {
    const char* what = nullptr;
    std::optional<ChildTerminal> offered;
    std::array<std::string, 3> expected;
    bool utf8 = false;  // the line is wrapped for a UTF-8 caller
  };
  const std::string null = "/dev/null";
  const std::string err = OpenFileOf(2);
  const std::array<Case, 4> cases{
      // The console hands over what is also the caller's line (stdio when it is the line):
      // that much goes to /dev/null, whatever descriptor number it has.
      Case{"line",
           ChildTerminal{line_copy.get(), door_end.get(), 2, line_copy.get()},
           {null, null, err}},
      Case{"terminal",
           ChildTerminal{pipe_in.get(), pipe_out.get(), pipe_out.get(), -1},
           {OpenFileOf(pipe_in.get()), OpenFileOf(pipe_out.get()), OpenFileOf(pipe_out.get())}},
      Case{"none", std::nullopt, {null, null, null}},
      Case{"line, UTF-8 caller",
           ChildTerminal{line_copy.get(), door_end.get(), 2, line_copy.get()},
           {null, null, err},
           true},
  };
  for (const Case& c : cases) {
    auto [line_end, peer] = SocketPair();
    const std::string this_line = OpenFileOf(line_end.get());
    // The first case's line is the socket the console offered; the others have a line too.
    const bool on_offered = std::string(c.what).starts_with("line");
    std::unique_ptr<LineDevice> line = std::make_unique<host::StreamLine>(
        on_offered ? UniqueFd{::fcntl(door_end.get(), F_DUPFD_CLOEXEC, 3)} : std::move(line_end),
        host::make_raw_codec());
    if (c.utf8) line = std::make_unique<host::Utf8Line>(std::move(line));
    rig.Run(std::move(line), c.offered);
    const std::map<int, std::string> fds = rig.Descriptors();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(fds.at(i), c.expected.at(static_cast<std::size_t>(i))) << c.what << i;
    }
    for (const auto& [fd, target] : fds) {
      EXPECT_NE(target, line_file) << c.what << fd;
      EXPECT_NE(target, this_line) << c.what << fd;
      EXPECT_NE(target, stray_file) << c.what << fd;
      if (fd > 2) {
        EXPECT_NE(target, OpenFileOf(pipe_in.get())) << c.what << fd;
      }
    }
  }
}

TEST(ChildProcess, RunsInAProcessGroupOfItsOwn) {
  ChildRig rig;
  rig.Run(nullptr, std::nullopt);
  const auto [pid, group] = rig.PidAndGroup();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(group, pid);
  EXPECT_NE(group, ::getpgrp());
}

TEST(ChildProcess, LinesAreFoundUnderAnyDescriptorNumber) {
  auto [a, b] = SocketPair();
  const UniqueFd a_copy{::dup(a.get())};
  const std::array<int, 1> lines{a.get()};
  const ChildTerminal kept = host::without_lines({a_copy.get(), b.get(), 2, a_copy.get()}, lines);
  EXPECT_EQ(kept.input, -1);
  EXPECT_EQ(kept.output, b.get());  // the other end of the pair is another socket
  EXPECT_EQ(kept.error, 2);
  EXPECT_EQ(kept.foreground, -1);
}

}  // namespace
}  // namespace machine
