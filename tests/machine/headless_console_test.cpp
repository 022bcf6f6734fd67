// The headless console: its key scripts, and the last screen's text it leaves behind.

#include "machine/host/headless_console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/bios/video.h"
#include "machine/host/cp437.h"
#include "machine/machine.h"
#include "testing/test_machine.h"

namespace machine::host {
namespace {

TEST(KeyScript, CharactersNamedKeysAndWaits) {
  // Names match in either case, and the line break after {ESC} yields no key: the script gives
  // fourteen events.
  const auto keys = parse_key_script(
      "aB\xc3\xa9{enter}{F1}{WAIT 500}{ESC}\n{Ctrl-C}{alt-x}{ALT-1}"
      "{SHIFT-F2}{F12}{KEY 4800}{BREAK}{LBRACE}");
  struct Want {
    int64_t at_ms;
    uint16_t code;
    bool brk = false;
  };
  // Each code holds the scan code in the high byte and the character in the low one: 'a' is 0x1E
  // and 0x61. The two UTF-8 bytes of é become the single code page 437 byte 0x82, with scan code
  // 0. The wait moves every later key to 500 ms, not just the next.
  const std::vector<Want> want{{0, 0x1E61},    {0, 0x3042},   {0, 0x0082},   {0, 0x1C0D},
                               {0, 0x3B00},    {500, 0x011B}, {500, 0x2E03}, {500, 0x2D00},
                               {500, 0x7800},  {500, 0x5500}, {500, 0x8600}, {500, 0x4800},
                               {500, 0, true}, {500, 0x1A7B}};
  // Fatal on a mismatch, since the loop indexes keys by the length of want.
  ASSERT_EQ(keys.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(keys[i].at, Micros{want[i].at_ms * 1000}) << i;
    EXPECT_EQ(keys[i].key.kind == KeyEvent::Kind::CtrlBreak, want[i].brk) << i;
    if (!want[i].brk) {
      EXPECT_EQ(keys[i].key.code, want[i].code) << i;
    }
  }
}

TEST(KeyScript, MistakesAreNamed) {
  for (const char* bad :
       {"{NOPE}", "{F13}", "{WAIT}", "{WAIT x}", "abc{ENTER", "}", "{KEY 12345}"}) {
    EXPECT_THROW(parse_key_script(bad), std::invalid_argument) << bad;
  }
}

// A pipe whose read end gives what was written, once the write end is closed.
struct Pipe {
  // -1 marks an end that the destructor must not close.
  std::array<int, 2> fds{-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds.data()), 0); }
  ~Pipe() {
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // The write end has to close first, or read would block for more instead of returning 0 at end
  // of file.
  std::string drain() {
    ::close(fds[1]);
    fds[1] = -1;
    std::string s;
    std::array<char, 4096> buf{};
    for (ssize_t n = 0; (n = ::read(fds[0], buf.data(), buf.size())) > 0;) {
      s.append(buf.data(), static_cast<std::size_t>(n));
    }
    return s;
  }
};

TEST(HeadlessConsole, KeysAtTheirTimesAndTheLastScreenAtTheEnd) {
  for (const bool print : {true, false}) {
    Pipe pipe;
    auto console =
        make_headless_console("hi{WAIT 2000}{ENTER}", HeadlessOptions{print, pipe.fds[1]});
    // Taken before the move below, which empties the pointer but leaves the console object where
    // it is.
    HeadlessConsole& c = *console;
    HostBackends host;
    host.console = std::move(console);
    Machine m(rig::default_test_config(), std::move(host));
    c.set_clock(&m.clock());
    std::vector<std::pair<uint16_t, Micros>> got;
    m.run([&] {
      for (int i = 0; i < 3; ++i) {
        Regs r;
        // AH=0 waits for a key, so the third call holds the program until the script's {ENTER} is
        // due.
        r.ax = 0x0000;
        m.intr(0x16, r);
        got.emplace_back(r.ax, m.now());
        // Enter echoes as a bare CR; the two line feeds after the loop then leave one blank row
        // under "hi".
        m.video().write_tty(static_cast<uint8_t>(r.ax & 0xFF));
      }
      // Code page 437 glyphs, and a row with only blanks before an empty bottom.
      for (const uint8_t ch :
           {uint8_t{'\n'}, uint8_t{'\n'}, uint8_t{0xC9}, uint8_t{0xCD}, uint8_t{0x01}}) {
        m.video().write_tty(ch);
      }
    });
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[1].first, 0x1769);
    EXPECT_LT(got[1].second, Micros{1'000'000});
    EXPECT_EQ(got[2].first, 0x1C0D);
    EXPECT_GE(got[2].second, Micros{2'000'000});
    // The machine is still alive here, so the text must have been written by the time run
    // returned.
    EXPECT_EQ(pipe.drain(), print ? "hi\n\n╔═☺\n" : "");
  }
}

}  // namespace
}  // namespace machine::host
