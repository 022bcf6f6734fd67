// The 8250 UART model: register programming reaching the line, byte timing both ways, modem
// status and its changes, interrupt identification.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/devices/uart8250.h"
#include "machine/host/scripted_line.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using host::ScriptedLine;
using rig::TestMachine;

constexpr uint16_t kCom2 = 0x2F8;
constexpr Micros kByteTime2400{4166};  // 10 bits at 2400 bps

// A test machine with a scripted caller on COM2.
class Com2 {
 public:
  // script, when given, writes the caller's script before the machine exists.
  explicit Com2(const std::function<void(ScriptedLine&)>& script = {})
      : t_(rig::default_test_config(), lines(script)) {
    line_->set_clock(&t_.m().clock());
  }
  TestMachine& t() { return t_; }
  Machine& m() { return t_.m(); }
  ScriptedLine& line() { return *line_; }

  uint8_t in(int reg) { return m().in8(static_cast<uint16_t>(kCom2 + reg)); }
  void out(int reg, uint8_t value) { m().out8(static_cast<uint16_t>(kCom2 + reg), value); }

  // The programming a door's driver does to open COM2 at 2400 8N1.
  void open_2400() {
    out(3, 0x80);
    out(1, 0x00);
    out(0, 0x30);
    out(3, 0x03);
    out(4, 0x0B);
  }

 private:
  std::array<std::unique_ptr<LineDevice>, 4> lines(
      const std::function<void(ScriptedLine&)>& script) {
    auto line = std::make_unique<ScriptedLine>();
    line_ = line.get();
    if (script) script(*line);
    std::array<std::unique_ptr<LineDevice>, 4> all;
    all[1] = std::move(line);
    return all;
  }

  ScriptedLine* line_ = nullptr;
  TestMachine t_;
};

TEST(Uart, OpeningCom2At2400ReachesTheLineOnceTheLatchIsLeft) {
  Com2 c;
  c.t().run([&] {
    c.out(3, 0x80);
    c.out(1, 0x00);
    c.out(0, 0x30);
    EXPECT_TRUE(c.line().configurations().empty())
        << "half-programmed divisor must not reach the line";
    EXPECT_EQ(c.in(0), 0x30);  // the latch reads back while DLAB is set
    EXPECT_EQ(c.in(1), 0x00);
    c.out(3, 0x03);
    c.out(4, 0x0B);
    c.out(1, 0x01);
    EXPECT_EQ(c.in(1), 0x01);  // IER again once DLAB is clear
    EXPECT_EQ(c.in(4), 0x0B);
  });
  ASSERT_EQ(c.line().configurations().size(), 1U);
  const LineSettings s = c.line().configurations()[0].settings;
  EXPECT_EQ(s.bits_per_second, 2400U);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 'N');
  EXPECT_EQ(s.stop_bits, 1);
  EXPECT_TRUE(c.line().dtr());
  EXPECT_TRUE(c.line().rts());
}

TEST(Uart, LineControlAndDivisorDecodeAsTheLineSettings) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    uint32_t bps;
    uint8_t data_bits;
    char parity;
    uint8_t stop_bits;
  };
  const std::vector<Case> cases{
      {1, 0x03, 115200, 8, 'N', 1},  {2, 0x03, 57600, 8, 'N', 1},   {3, 0x1A, 38400, 7, 'E', 1},
      {0x417, 0x0B, 110, 8, 'O', 1}, {6, 0x2B, 19200, 8, 'M', 1},   {12, 0x3F, 9600, 8, 'S', 2},
      {48, 0x04, 2400, 5, 'N', 2},   {0x180, 0x01, 300, 6, 'N', 1},
  };
  for (const auto& k : cases) {
    Com2 c;
    c.t().run([&] {
      c.out(3, 0x80);
      c.out(0, static_cast<uint8_t>(k.divisor & 0xFF));
      c.out(1, static_cast<uint8_t>(k.divisor >> 8));
      c.out(3, k.lcr);
    });
    ASSERT_FALSE(c.line().configurations().empty()) << k.divisor;
    const LineSettings s = c.line().configurations().back().settings;
    EXPECT_EQ(s.bits_per_second, k.bps) << "LCR " << int{k.lcr};
    EXPECT_EQ(s.data_bits, k.data_bits) << "LCR " << int{k.lcr};
    EXPECT_EQ(s.parity, k.parity) << "LCR " << int{k.lcr};
    EXPECT_EQ(s.stop_bits, k.stop_bits) << "LCR " << int{k.lcr};
  }
}

TEST(Uart, ModemControlAndBreakChangesReachTheLineOnlyWhenTheyChange) {
  Com2 c;
  c.t().run([&] {
    c.open_2400();
    c.out(4, 0x0B);  // unchanged: nothing new
    c.out(4, 0x0A);  // DTR down
    c.out(4, 0x0B);  // DTR up
    c.out(3, 0x43);  // break on
    c.out(3, 0x03);  // break off
  });
  using Sig = ScriptedLine::Signal;
  std::vector<std::pair<Sig, bool>> got;
  for (const auto& s : c.line().signal_changes()) got.emplace_back(s.signal, s.on);
  const std::vector<std::pair<Sig, bool>> want{{Sig::Dtr, true},   {Sig::Rts, true},
                                               {Sig::Dtr, false},  {Sig::Dtr, true},
                                               {Sig::Break, true}, {Sig::Break, false}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(c.line().configurations().size(), 1U) << "the break bit is not a new frame";
}

TEST(Uart, ReceivedBurstArrivesInOrderOneByteTimeApartWithoutLoss) {
  Com2 c;
  std::string burst;
  for (int i = 0; i < 300; ++i) burst.push_back(static_cast<char>(i * 7));
  c.line().add_bytes(Micros{1000}, burst);
  std::string got;
  std::vector<Micros> when;
  c.t().run([&] {
    c.open_2400();
    // Leave the first byte unread for a long while: the rest must wait, not overwrite it.
    c.m().delay_ms(200);
    while (got.size() < burst.size()) {
      if ((c.in(5) & 0x01) != 0) {
        when.push_back(c.m().now());
        got.push_back(static_cast<char>(c.in(0)));
      }
    }
  });
  EXPECT_EQ(got, burst);
  // The second byte has been due for long and moves in as soon as the first is read; from
  // then on each one takes its byte time.
  ASSERT_EQ(when.size(), burst.size());
  EXPECT_LT(when[1] - when[0], Micros{100});
  for (std::size_t i = 2; i < when.size(); ++i) {
    ASSERT_GE(when[i] - when[i - 1], kByteTime2400) << "byte " << i;
    ASSERT_LT(when[i] - when[i - 1], kByteTime2400 + Micros{100}) << "byte " << i;
  }
  EXPECT_EQ(c.line().bytes_left(), 0U);
}

TEST(Uart, TransmitterIsBusyForOneByteTimeAndNeverDropsAByte) {
  Com2 c;
  c.t().run([&] {
    c.open_2400();
    EXPECT_EQ(c.in(5) & 0x60, 0x60);
    const Micros start = c.m().now();
    c.out(0, 'A');
    EXPECT_EQ(c.in(5) & 0x60, 0) << "THR empty and transmitter empty clear at once";
    c.out(0, 'B');  // written while busy: queued behind A
    while ((c.in(5) & 0x20) == 0) {
    }
    EXPECT_GE(c.m().now() - start, 2 * kByteTime2400);
    EXPECT_LT(c.m().now() - start, 2 * kByteTime2400 + Micros{100});
  });
  EXPECT_EQ(c.line().sent_text(), "AB");
}

// A driver's polled send: up to 1000 LSR reads per byte for THR empty, else the byte is dropped.
int polled_send(Com2& c, std::string_view text) {
  int sent = 0;
  for (const char ch : text) {
    for (int i = 0; i < 1000; ++i) {
      if ((c.in(5) & 0x20) != 0) {
        c.out(0, static_cast<uint8_t>(ch));
        ++sent;
        break;
      }
    }
  }
  return sent;
}

TEST(Uart, PolledSendWithABoundedPollGetsEveryByteOut) {
  // 1000 reads are far less than a byte time of machine calls: the machine must wait for the
  // transmitter to empty rather than let the poll run out.
  Com2 c;
  int sent = 0;
  c.t().run([&] {
    c.open_2400();
    sent = polled_send(c, "ATH0\r");
  });
  EXPECT_EQ(sent, 5);
  EXPECT_EQ(c.line().sent_text(), "ATH0\r");
}

TEST(Uart, PolledSendToATransmitterThatNeverEmptiesEnds) {
  // A zero divisor stops the baud clock: the first byte never leaves THR.
  Com2 c;
  int sent = 0;
  Micros took{};
  c.t().run([&] {
    c.out(3, 0x80);
    c.out(0, 0);
    c.out(1, 0);
    c.out(3, 0x03);
    const Micros start = c.m().now();
    sent = polled_send(c, "+++");
    took = c.m().now() - start;
    EXPECT_EQ(c.line().sent_text(), "");
    // With a real divisor the held byte goes out.
    c.out(3, 0x80);
    c.out(0, 0x30);
    c.out(3, 0x03);
    while ((c.in(5) & 0x40) == 0) {
    }
  });
  EXPECT_FALSE(c.m().script_exhausted());
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(c.line().sent_text(), "+");
  EXPECT_LT(took, Micros{60'000'000});
}

// A host line (a socket, a serial device whose kernel keeps the speed) times nothing in the
// UART: the door still programs 2400 bps and reads every status bit as before, but the bytes
// go as fast as the line has room, and a line with no room holds the program at LSR.
TEST(Uart, OnAHostLineBytesGoAsFastAsTheLineHasRoom) {
  Com2 c([](ScriptedLine& line) {
    line.set_pacing(LinePacing::ByTheHost);
    line.stall_output(Micros{2'000'000}, 400);
  });
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('a' + i % 26));
  std::vector<int> status;
  std::vector<int> iir;
  Micros took{};
  Micros held_until{};
  c.t().run([&] {
    c.open_2400();
    c.out(1, 0x02);  // THR empty interrupts on: asked for again at once after each byte
    const Micros start = c.m().now();
    EXPECT_EQ(polled_send(c, text), 300);
    took = c.m().now() - start;
    c.out(0, '!');
    status.push_back(c.in(5) & 0x60);
    iir.push_back(c.in(2));
    iir.push_back(c.in(2));
    // The line takes 100 bytes more, then none until two seconds in: LSR holds till then.
    EXPECT_EQ(polled_send(c, std::string(100, '.')), 100);
    status.push_back(c.in(5) & 0x60);
    held_until = c.m().now();
  });
  EXPECT_EQ(c.line().sent_text(), text + "!" + std::string(100, '.'));
  // 300 bytes at 2400 bps would take 1.25 s; here they take the machine calls they cost.
  EXPECT_LT(took, Micros{20'000});
  EXPECT_EQ(status, (std::vector<int>{0x60, 0x60}));
  EXPECT_EQ(iir, (std::vector<int>{0x02, 0x01}));
  EXPECT_GE(held_until, Micros{2'000'000});
  EXPECT_EQ(c.m().uart(1).divisor(), 48);
  ASSERT_EQ(c.line().configurations().size(), 1U);
  EXPECT_EQ(c.line().configurations()[0].settings.bits_per_second, 2400U);
}

// What the caller sends keeps the programmed speed on a host line too: a burst that came all
// at once reaches RBR a byte time apart, as a driver written for a real 8250 with a small ring
// expects, while a key after a quiet spell moves in at once.
TEST(Uart, OnAHostLineReceivedBytesKeepTheProgrammedSpeed) {
  Com2 c([](ScriptedLine& line) { line.set_pacing(LinePacing::ByTheHost); });
  std::string burst;
  for (int i = 0; i < 300; ++i) burst.push_back(static_cast<char>(i * 7));
  c.line().add_bytes(Micros{1000}, burst);
  c.line().add_bytes(Micros{3'000'000}, "k");
  std::string got;
  Micros took{};
  Micros key_at{};
  c.t().run([&] {
    c.open_2400();
    c.m().delay_ms(10);
    const Micros start = c.m().now();
    while (got.size() < burst.size()) {
      if ((c.in(5) & 0x01) != 0) got.push_back(static_cast<char>(c.in(0)));
    }
    took = c.m().now() - start;
    while ((c.in(5) & 0x01) == 0) {
    }
    key_at = c.m().now();
    got.push_back(static_cast<char>(c.in(0)));
  });
  EXPECT_EQ(got, burst + "k");
  // 300 byte times at 2400 bps are 1.25 s; the first moved in as it came.
  EXPECT_GE(took, Micros{1'200'000});
  EXPECT_LT(took, Micros{1'400'000});
  EXPECT_GE(key_at, Micros{3'000'000});
  EXPECT_LT(key_at, Micros{3'005'000});
}

TEST(Uart, ModemStatusFollowsTheLineWithChangeBits) {
  Com2 c([](ScriptedLine& line) { line.set_carrier_at(Micros{50'000}, false); });
  c.t().run([&] {
    EXPECT_EQ(c.in(6), 0xB0) << "connected caller: DCD, DSR, CTS";
    c.m().delay_ms(100);
    EXPECT_EQ(c.in(6), 0x38) << "carrier gone, with its change bit";
    EXPECT_EQ(c.in(6), 0x30) << "change bits clear once read";
  });
}

TEST(Uart, AStatusChangeAnotherReaderSawFirstStillAsksForItsInterrupt) {
  Com2 c([](ScriptedLine& line) { line.set_carrier_at(Micros{50'000}, false); });
  c.t().run([&] {
    c.open_2400();
    c.out(1, 0x08);  // modem status interrupt
    c.m().delay_ms(49);
    (void)c.in(6);
    c.m().enter();  // an entry that reaches no register: the UART has seen all there is
    // A resident driver asks the line itself between two entries of the program, soon
    // after the machine last looked at the host.
    c.m().clock().advance_to(Micros{50'100});
    EXPECT_FALSE(c.line().status().dcd);
    EXPECT_FALSE(c.m().uart(1).irq_level());
    c.m().enter();
    EXPECT_TRUE(c.m().uart(1).irq_level()) << "the line has nothing new, but the UART has";
    EXPECT_EQ(c.in(6), 0x38);
  });
}

TEST(Uart, PortWithoutALineHasNoCarrier) {
  TestMachine t;  // COM2 present, nothing attached
  t.run([&] {
    EXPECT_EQ(t.m().in8(kCom2 + 6) & 0xF0, 0);
    EXPECT_EQ(t.m().in8(kCom2 + 5) & 0x01, 0);
  });
}

TEST(Uart, InterruptIdentificationReportsSourcesByPriority) {
  Com2 c;
  c.line().add_bytes(Micros{10'000}, "x");
  c.line().set_carrier_at(Micros{10'000}, false);
  std::vector<int> iir;
  c.t().run([&] {
    c.open_2400();
    c.m().delay_ms(20);
    c.out(1, 0x0B);  // received data, THR empty, modem status
    iir.push_back(c.in(2));
    (void)c.in(0);
    iir.push_back(c.in(2));  // THR empty: reading IIR clears it
    iir.push_back(c.in(2));
    (void)c.in(6);
    iir.push_back(c.in(2));
    c.out(0, 'y');
    iir.push_back(c.in(2));  // busy: nothing
    c.m().delay_ms(10);
    iir.push_back(c.in(2));  // THR emptied again
  });
  EXPECT_EQ(iir, (std::vector<int>{0x04, 0x02, 0x00, 0x01, 0x01, 0x02}));
}

// A host line as a socket is: what it answers changes only when it works on its descriptor
// (when the machine looks at it) or through the program's own calls, here a write that finds
// the caller gone or fills the line's queue.
class SettlingLine final : public LineDevice {
 public:
  std::optional<uint8_t> read() override {
    if (in_.empty()) return std::nullopt;
    const uint8_t b = in_.front();
    in_.pop_front();
    return b;
  }
  void write(uint8_t byte) override {
    if (!connected_) return;
    if (sent.size() >= room) ++written_when_full;
    sent.push_back(static_cast<char>(byte));
    if (sent.size() == gone_after) connected_ = false;
  }
  bool has_room() override { return !connected_ || sent.size() < room; }
  ModemStatus status() override {
    return connected_ ? ModemStatus{true, true, true, false} : ModemStatus{};
  }
  void look() override {
    ++looks;
    in_.insert(in_.end(), arriving.begin(), arriving.end());
    arriving.clear();
    room = sent.size() + room_per_look;
  }
  // No descriptor wakes a wait: the line works after every one.
  void after_wait(bool /*woken*/) override { look(); }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  void set_break(bool) override {}
  void configure(const LineSettings&) override {}
  [[nodiscard]] bool changes_only_at_host_work() const override { return true; }

  std::string arriving;               // comes in at the next look
  std::size_t gone_after = SIZE_MAX;  // the write that finds the caller gone
  std::size_t room = SIZE_MAX;        // bytes the queue takes in all before the next look
  std::size_t room_per_look = SIZE_MAX;
  int looks = 0;
  std::string sent;
  int written_when_full = 0;

 private:
  bool connected_ = true;
  std::deque<uint8_t> in_;
};

// On the real clock, where the registers do not look at the host at every access: a line
// that changes only when it works is still followed exactly.
class RealClockCom2 {
 public:
  RealClockCom2() : t_(config(), lines()) {}
  Machine& m() { return t_.m(); }
  TestMachine& t() { return t_; }
  SettlingLine& line() { return *line_; }
  uint8_t in(int reg) { return m().in8(static_cast<uint16_t>(kCom2 + reg)); }
  void out(int reg, uint8_t value) { m().out8(static_cast<uint16_t>(kCom2 + reg), value); }
  int send(std::string_view text) {
    int sent = 0;
    for (const char ch : text) {
      for (int i = 0; i < 1000; ++i) {
        if ((in(5) & 0x20) != 0) {
          out(0, static_cast<uint8_t>(ch));
          ++sent;
          break;
        }
      }
    }
    return sent;
  }

 private:
  static MachineConfig config() {
    MachineConfig c = rig::default_test_config();
    c.virtual_start.reset();
    return c;
  }
  std::array<std::unique_ptr<LineDevice>, 4> lines() {
    auto line = std::make_unique<SettlingLine>();
    line_ = line.get();
    std::array<std::unique_ptr<LineDevice>, 4> all;
    all[1] = std::move(line);
    return all;
  }
  SettlingLine* line_ = nullptr;
  TestMachine t_;
};

TEST(Uart, ALineThatChangesOnlyWhenItWorksIsFollowedAfterEachWorkAndEachWrite) {
  RealClockCom2 c;
  std::string got;
  std::vector<int> msr;
  c.t().run([&] {
    c.out(3, 0x80);
    c.out(1, 0x00);
    c.out(0, 0x01);  // 115200 bps: a received byte every 87 us
    c.out(3, 0x03);
    c.out(4, 0x0B);
    msr.push_back(c.in(6));
    // What came at the line's next look reaches RBR, every byte in order.
    c.line().arriving = "keys";
    while (got.size() < 4) {
      if ((c.in(5) & 0x01) != 0) got.push_back(static_cast<char>(c.in(0)));
    }
    // The third byte finds the caller gone: the very next status read shows it.
    c.line().gone_after = 3;
    EXPECT_EQ(c.send("abc"), 3);
    msr.push_back(c.in(6));
    msr.push_back(c.in(6));
  });
  EXPECT_EQ(got, "keys");
  EXPECT_EQ(c.line().sent, "abc");
  // Carrier, DSR and CTS gone, with their change bits; the change bits clear once read.
  EXPECT_EQ(msr, (std::vector<int>{0xB0, 0x0B, 0x00}));
}

TEST(Uart, ALineThatFillsOnAWriteHoldsTheNextByteUntilItHasWorked) {
  RealClockCom2 c;
  c.t().run([&] {
    c.out(3, 0x80);
    c.out(1, 0x00);
    c.out(0, 0x01);
    c.out(3, 0x03);
    c.out(4, 0x0B);
    // Two bytes fill the queue; each look makes room for two more.
    c.line().room = c.line().sent.size() + 2;
    c.line().room_per_look = 2;
    EXPECT_EQ(c.send("abcdef"), 6);
  });
  EXPECT_EQ(c.line().sent, "abcdef");
  // The bytes that found the queue full waited for the line to work: none went in past it.
  EXPECT_EQ(c.line().written_when_full, 0);
  EXPECT_GE(c.line().looks, 2);
}

}  // namespace
}  // namespace machine
