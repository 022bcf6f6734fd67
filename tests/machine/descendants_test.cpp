#include "machine/host/descendants.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

namespace machine::host {
namespace {

// A child and the grandchild it started are both found in /proc and signalled, the grandchild
// through its parent (the records of the process folder read on every processor).
TEST(Descendants, AChildAndItsOwnChildAreSignalled) {
  std::array<int, 2> started{};
  std::array<int, 2> alive{};  // its write end held by both until they end, zombies or not
  ASSERT_EQ(::pipe(started.data()), 0);
  ASSERT_EQ(::pipe(alive.data()), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::fork() == 0) {
      ::pause();
      ::_exit(0);
    }
    if (::write(started[1], "x", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(alive[1]);
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  ::close(started[0]);
  EXPECT_EQ(signal_descendants(SIGTERM), 2);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  pollfd gone{alive[0], POLLIN, 0};
  ASSERT_EQ(::poll(&gone, 1, 10'000), 1) << "the grandchild lives on";
  EXPECT_EQ(::read(alive[0], &byte, 1), 0);
  ::close(alive[0]);
}

}  // namespace
}  // namespace machine::host
