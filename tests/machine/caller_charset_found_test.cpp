// Which characters a caller's terminal shows, asked of the terminal as the line opens
// (NATTERBY_CHARSET=auto), and the texts a BBS gives the door read into code page 437
// (NATTERBY_DROP_CHARSET). The caller's terminal is the far end of a socket pair made here.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "machine/host/bbs_text.h"
#include "machine/host/charset_probe.h"
#include "machine/host/line_codec.h"
#include "machine/host/stream_line.h"

namespace machine::host {
namespace {

using namespace std::chrono_literals;

std::string read_some(int fd, int wait_ms) {
  std::string got;
  std::array<char, 4096> buf{};
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, wait_ms) > 0) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got.append(buf.data(), static_cast<std::size_t>(n));
    wait_ms = 20;
  }
  return got;
}

// What the program reads of the line within a short while.
std::string program_reads(LineDevice& line) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < end) {
    line.before_wait();
    pollfd p{line.wake_fd(), POLLIN, 0};
    line.after_wait(::poll(&p, 1, 20) > 0);
    while (const auto b = line.read()) got.push_back(static_cast<char>(*b));
  }
  return got;
}

struct Terminal {
  std::string answer;  // what it sends once it has seen the question; empty for nothing
  std::string before;  // keys the caller typed just before the answer
  std::string after;   // and in the same packet after it
  bool late = false;   // the answer comes only after the time-out
};

struct Asked {
  std::unique_ptr<LineDevice> line;
  std::string seen;  // what the terminal was sent
  int caller_fd;
};

TEST(CharsetQuestion, TheTerminalsAnswerChoosesAndIsNeverTheCallersKeys) {
  struct Case {
    const char* name;
    Terminal terminal;
    LineCharset charset;
    std::string keys;  // what the program reads afterwards (é typed as UTF-8 or 437)
  };
  const std::vector<Case> cases{
      {"UTF-8 terminal", {"\x1b[1;2R", "", "\xC3\xA9"}, LineCharset::Utf8, "\x82"},
      {"code page 437 terminal", {"\x1b[12;3R", "", "\x82"}, LineCharset::Cp437, "\x82"},
      {"keys around the answer", {"\x1b[1;2R", "a\x1b[D", "b\r"}, LineCharset::Utf8, "a\x1b[Db\r"},
      {"an answer that is no position", {"\x1b[?1;2c", "", ""}, LineCharset::Cp437, "\x1b[?1;2c"},
      {"no answer", {"", "", "x"}, LineCharset::Cp437, "x"},
      {"a late answer", {"\x1b[1;2R", "k", "y", true}, LineCharset::Cp437, "ky"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<int, 2> fds{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    const UniqueFd caller(fds[1]);
    std::string seen;
    std::thread terminal([&] {
      seen = read_some(caller.get(), 2000);
      if (c.terminal.late) std::this_thread::sleep_for(300ms);
      const std::string packet = c.terminal.before + c.terminal.answer + c.terminal.after;
      if (!packet.empty()) (void)::write(caller.get(), packet.data(), packet.size());
    });
    auto line = line_in_charset(std::make_unique<StreamLine>(UniqueFd(fds[0]), make_raw_codec()),
                                CallerCharset::Auto, 150ms);
    terminal.join();
    EXPECT_EQ(seen, kCharsetQuestion);
    EXPECT_EQ(line->charset(), c.charset);
    EXPECT_EQ(program_reads(*line), c.keys);
    // The caller's screen is put back: the question's character erased.
    line->before_wait();
    EXPECT_EQ(read_some(caller.get(), 200), kCharsetQuestionErased);
  }
}

TEST(CharsetQuestion, AFixedCharsetAsksNothing) {
  for (const CallerCharset charset : {CallerCharset::Cp437, CallerCharset::Utf8}) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()), 0);
    const UniqueFd caller(fds[1]);
    auto line =
        line_in_charset(std::make_unique<StreamLine>(UniqueFd(fds[0]), make_raw_codec()), charset);
    line->before_wait();
    EXPECT_EQ(read_some(caller.get(), 50), "");
    EXPECT_EQ(line->charset(),
              charset == CallerCharset::Utf8 ? LineCharset::Utf8 : LineCharset::Cp437);
  }
}

TEST(BbsText, UnderEachSetting) {
  using C = BbsTextCharset;
  struct Case {
    std::string text;
    C charset;
    std::string cp437;
    bool utf8;
  };
  const std::vector<Case> cases{
      {"Jos\xC3\xA9 Lee", C::Auto, "Jos\x82 Lee", true},
      {"Jos\x82 Lee", C::Auto, "Jos\x82 Lee", false},  // not UTF-8: the code page's own
      {"Ann Lee", C::Auto, "Ann Lee", false},
      {"\xC3\xA9\xE2\x82\xAC\xE2\x98\xBA", C::Auto, "\x82??", true},  // euro, a control's glyph
      {"\xE2\x94\x80", C::Auto, "\xC4", true},
      {"Jos\xC3", C::Auto, "Jos\xC3", false},            // cut short: not UTF-8
      {"\xC0\xAF", C::Auto, "\xC0\xAF", false},          // an overlong form
      {"\xED\xA0\x80", C::Auto, "\xED\xA0\x80", false},  // a surrogate
      {"Jos\xC3\xA9", C::Cp437, "Jos\xC3\xA9", false},
      {"Jos\xC3\xA9", C::Utf8, "Jos\x82", true},
      {"Jos\x82", C::Utf8, "Jos?", true},
  };
  for (const Case& c : cases) {
    const BbsText got = bbs_text_cp437(c.text, c.charset);
    EXPECT_EQ(got.cp437, c.cp437) << c.text;
    EXPECT_EQ(got.was_utf8, c.utf8) << c.text;
  }
}

}  // namespace
}  // namespace machine::host
