// int 14h: the resident FOSSIL driver and the plain BIOS serial service.

#include <gtest/gtest.h>

#include <vector>

#include "machine/bios/fossil.h"
#include "machine/host/scripted_line.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using host::ScriptedLine;
using rig::TestMachine;

// A machine with a scripted caller on COM2 (FOSSIL port 1); COM1 present with no line.
class Int14 {
 public:
  // The line gets its clock here because the clock exists only once the machine is built.
  explicit Int14(bool fossil) : t_(config(fossil), lines()) { line_->set_clock(&t_.m().clock()); }
  Machine& m() { return t_.m(); }
  TestMachine& t() { return t_; }
  ScriptedLine& line() { return *line_; }

  // Packs the function into AH and the argument into AL, so call(0x00, 1, 0x23) enters with AX
  // 0x0023. The other registers start at zero, which lets a test see whether the service changed
  // them.
  Regs call(uint8_t function, uint16_t port, uint8_t al = 0) {
    Regs r;
    r.ax = static_cast<uint16_t>((function << 8) | al);
    r.dx = port;
    m().intr(0x14, r);
    return r;
  }

 private:
  static MachineConfig config(bool fossil) {
    MachineConfig c = rig::default_test_config();
    c.fossil_resident = fossil;
    return c;
  }
  // Runs while t_ is being constructed. The machine takes ownership of the line, and line_ stays
  // as a plain pointer for the tests to use. Index 1 is COM2.
  std::array<std::unique_ptr<LineDevice>, 4> lines() {
    auto line = std::make_unique<ScriptedLine>();
    line_ = line.get();
    std::array<std::unique_ptr<LineDevice>, 4> all;
    all[1] = std::move(line);
    return all;
  }

  // Must stay declared before t_: members are initialised in this order, and lines() sets this
  // pointer during the construction of t_. Declared after it, the nullptr here would overwrite the
  // pointer.
  ScriptedLine* line_ = nullptr;
  TestMachine t_;
};

TEST(Fossil, ActivateAnswers1954hOnlyForPortsTheMachineHas) {
  struct Case {
    uint16_t dx;
    bool answers;
  };
  // COM1 and COM2 are present, COM3 and COM4 are not.
  const std::vector<Case> cases{{0x00FF, true}, {0, true},  {1, true},
                                {2, false},     {3, false}, {4, false}};
  for (const auto& k : cases) {
    // A new machine for each case, so DTR raised by one activation cannot show up in the next.
    Int14 f(true);
    Regs r;
    f.t().run([&] { r = f.call(0x04, k.dx); });
    if (k.answers) {
      EXPECT_EQ(r.ax, 0x1954) << k.dx;
      EXPECT_EQ(r.bx, 0x051B) << k.dx;
    } else {
      // AX still holds the request, function 04h with AL zero, and BX its initial zero: the call
      // left both as they were.
      EXPECT_EQ(r.ax, 0x0400) << k.dx;
      EXPECT_EQ(r.bx, 0) << k.dx;
    }
    // 0x00FF gets the driver's answer too, but as a presence test it leaves DTR down.
    EXPECT_EQ(f.line().dtr(), k.dx == 1) << "activation raises DTR on its own port only";
  }
}

TEST(Fossil, WithoutAResidentDriverThePresenceTestFails) {
  Int14 b(false);
  Regs r;
  b.t().run([&] { r = b.call(0x04, 0x00FF); });
  EXPECT_NE(r.ax, 0x1954);
}

TEST(Fossil, LineByteDecodesAsSpeedParityStopAndDataBits) {
  struct Case {
    uint8_t line_byte;
    uint32_t bps;
    char parity;
    uint8_t stop_bits;
    uint8_t data_bits;
  };
  // Bits 7-5 give the speed, 4-3 the parity, 2 the stop bits and 1-0 the data bits less five. 0xFD
  // is 111 11 1 01: 9600, even, two stop bits, six data bits. Parity values 00 and 10 both mean
  // none, hence 0x03 and 0x13 decode alike.
  const std::vector<Case> cases{
      {0xA3, 2400, 'N', 1, 8},  {0x03, 19200, 'N', 1, 8}, {0x23, 38400, 'N', 1, 8},
      {0x43, 300, 'N', 1, 8},   {0x63, 600, 'N', 1, 8},   {0x83, 1200, 'N', 1, 8},
      {0xC3, 4800, 'N', 1, 8},  {0xE3, 9600, 'N', 1, 8},  {0x1B, 19200, 'E', 1, 8},
      {0x0A, 19200, 'O', 1, 7}, {0x13, 19200, 'N', 1, 8}, {0xA7, 2400, 'N', 2, 8},
      {0x00, 19200, 'N', 1, 5}, {0xFD, 9600, 'E', 2, 6},
  };
  for (const auto& k : cases) {
    const LineSettings s = bios::decode_fossil_line_byte(k.line_byte);
    EXPECT_EQ(s.bits_per_second, k.bps) << int{k.line_byte};
    EXPECT_EQ(s.parity, k.parity) << int{k.line_byte};
    EXPECT_EQ(s.stop_bits, k.stop_bits) << int{k.line_byte};
    EXPECT_EQ(s.data_bits, k.data_bits) << int{k.line_byte};
  }
  Int14 f(true);
  f.t().run([&] { (void)f.call(0x00, 1, 0x23); });
  ASSERT_EQ(f.line().configurations().size(), 1U);
  EXPECT_EQ(f.line().configurations()[0].settings.bits_per_second, 38400U);
}

TEST(Fossil, StatusReportsDataWaitingRoomToSendAndCarrier) {
  Int14 f(true);
  f.line().add_bytes(Micros{10'000}, "x");
  f.line().set_carrier_at(Micros{30'000}, false);
  std::vector<uint16_t> status;
  f.t().run([&] {
    status.push_back(f.call(0x03, 1).ax);
    f.m().delay_ms(20);
    status.push_back(f.call(0x03, 1).ax);
    f.m().delay_ms(20);
    status.push_back(f.call(0x03, 1).ax);
    status.push_back(f.call(0x03, 0).ax);  // COM1: nothing attached
  });
  // The samples fall at about 0, 20 and 40 ms. The byte due at 10 ms sets bit 0 of AH (60h to
  // 61h); the carrier lost at 30 ms clears bit 7 of AL (B8h to 38h) while the byte still waits.
  EXPECT_EQ(status, (std::vector<uint16_t>{0x60B8, 0x61B8, 0x6138, 0x6008}));
}

TEST(Fossil, SendsReceivesAndPurgesWithoutTouchingTheUart) {
  Int14 f(true);
  f.line().add_bytes(Micros{1000}, "old");
  f.line().add_bytes(Micros{3'000'000}, "N");
  Regs got;
  Micros got_at{};
  f.t().run([&] {
    f.m().trace().enabled = true;
    for (const char c : std::string_view{"hi"}) (void)f.call(0x01, 1, static_cast<uint8_t>(c));
    // Lets "old" arrive, due at 1 ms, so that the purge has something to drop. "N" is not due
    // until 3 seconds, so the receive below has to wait for it.
    f.m().delay_ms(10);
    (void)f.call(0x0A, 1);
    EXPECT_EQ(f.call(0x03, 1).ax.h() & 0x01, 0) << "purged";
    got = f.call(0x02, 1);
    got_at = f.m().now();
    (void)f.call(0x06, 1, 0);
    EXPECT_FALSE(f.line().dtr());
    (void)f.call(0x06, 1, 1);
    EXPECT_TRUE(f.line().dtr());
    EXPECT_TRUE(f.m().trace().port_writes.empty());
    // The UART under the FOSSIL never sees the caller's bytes.
    f.line().add_bytes(f.m().now(), "u");
    f.m().delay_ms(10);
    // Bit 0 of COM2's line status register means data ready. It stays clear while the driver's own
    // status reports the byte.
    EXPECT_EQ(f.m().in8(0x2FD) & 0x01, 0);
    EXPECT_EQ(f.call(0x03, 1).ax.h() & 0x01, 0x01);
  });
  EXPECT_EQ(f.line().sent_text(), "hi");
  EXPECT_EQ(got.ax, 0x004E);
  EXPECT_GE(got_at, Micros{3'000'000});
  EXPECT_LT(got_at, Micros{3'100'000});
}

TEST(Fossil, PollingStatusForDataWaitsOnTheHost) {
  Int14 f(true);
  f.line().add_bytes(Micros{5'000'000}, "!");
  long polls = 0;
  f.t().run([&] {
    while ((f.call(0x03, 1).ax.h() & 0x01) == 0) ++polls;
  });
  // Five seconds of machine time in fewer than 5000 polls means that a poll takes over a
  // millisecond on average.
  EXPECT_LT(polls, 5000) << "each poll should not cost a microsecond of spinning";
  EXPECT_GE(f.m().now(), Micros{5'000'000});
}

TEST(Fossil, AByteThatCameAfterTheLastStatusEndsAWaitAtOnce) {
  Int14 f(true);
  f.line().add_bytes(Micros{0}, "k");
  f.t().run([&] {
    (void)f.call(0x04, 1);
    // The byte reaches the driver's queue on this entry, after any status was asked.
    Regs nothing;
    f.m().intr(0x12, nothing);
    const Micros before = f.m().now();
    f.m().wait_for_change();  // as a time-slice release would
    EXPECT_LT(f.m().now() - before, Micros{1000});
    EXPECT_EQ(f.call(0x03, 1).ax.h() & 0x01, 0x01);
    // Seen now: the next wait is a real one.
    const Micros again = f.m().now();
    // The byte is still queued, but the status call has reported it, so it no longer cuts a wait
    // short.
    f.m().wait_for_change();
    EXPECT_GT(f.m().now() - again, Micros{50'000});
  });
}

// The program does not look at the driver during a busy delay: a byte waiting there wakes the
// delay's first wait and no more, rather than every one until the delay is over.
TEST(Fossil, AByteTheDriverHasNotSeenWakesABusyDelayOnce) {
  Int14 f(true);
  f.line().add_bytes(Micros{0}, "k");
  f.t().run([&] {
    (void)f.call(0x04, 1);
    Regs nothing;
    f.m().intr(0x12, nothing);
    const int before = f.t().console().presents();
    f.m().delay_ms(800);
    // Fewer than 100 screen updates in 800 ms puts them over 8 ms apart on average; a delay woken
    // again and again by the waiting byte would make far more.
    EXPECT_LT(f.t().console().presents() - before, 100);
    EXPECT_EQ(f.call(0x03, 1).ax.h() & 0x01, 0x01);  // and the byte is still there
  });
}

TEST(Fossil, ReceiveWithNothingMoreScriptedEndsTheRun) {
  Int14 f(true);
  // No byte can ever come, so the receive would block for good; the machine ends the run with code
  // 255 instead.
  const int code = f.t().run([&] { (void)f.call(0x02, 1); });
  EXPECT_TRUE(f.m().script_exhausted());
  EXPECT_EQ(code, 255);
}

TEST(BiosSerial, InitProgramsTheUartAndSendReceiveStatusUseIt) {
  Int14 b(false);
  b.line().add_bytes(Micros{50'000}, "R");
  Regs init;
  Regs sent;
  Regs status;
  Regs received;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  b.t().run([&] {
    b.m().trace().enabled = true;
    init = b.call(0x00, 1, 0xA3);  // 2400, no parity, 1 stop, 8 bits
    // Copied before the send, so that only the writes made by the initialisation are compared.
    for (const auto& w : b.m().trace().port_writes) writes.emplace_back(w.port, w.value);
    sent = b.call(0x01, 1, 'Q');
    status = b.call(0x03, 1);
    received = b.call(0x02, 1);
  });
  // 0x80 in the line control register opens the divisor latch, and 0x0030 goes in low byte first:
  // 115200 / 48 = 2400. Writing 0x03 sets 8N1 and closes the latch, so the last write to 0x2F9
  // reaches the interrupt enable register and turns interrupts off.
  const std::vector<std::pair<uint16_t, uint8_t>> want{
      {0x2FB, 0x80}, {0x2F8, 0x30}, {0x2F9, 0x00}, {0x2FB, 0x03}, {0x2F9, 0x00}};
  EXPECT_EQ(writes, want);
  EXPECT_EQ(init.ax, 0x60B0);
  ASSERT_EQ(b.line().configurations().size(), 1U);
  EXPECT_EQ(b.line().configurations()[0].settings.bits_per_second, 2400U);
  EXPECT_EQ(b.line().sent_text(), "Q");
  EXPECT_EQ(sent.ax.h() & 0x80, 0);
  // The upper half of AL holds the modem lines: carrier, data set ready and clear to send are up,
  // ring is not.
  EXPECT_EQ(status.ax.l() & 0xF0, 0xB0);
  EXPECT_EQ(received.ax, 0x0052);
  EXPECT_TRUE(b.line().dtr());
}

TEST(BiosSerial, SendTimesOutWithoutClearToSend) {
  Int14 b(false);
  b.line().set_status_at(Micros{0}, ModemStatus{true, false, true, false});
  Regs r;
  Micros took{};
  b.t().run([&] {
    (void)b.call(0x00, 1, 0xE3);
    const Micros start = b.m().now();
    r = b.call(0x01, 1, 'x');
    took = b.m().now() - start;
  });
  // Bit 7 of AH reports the time-out. The byte is given up after about a second of machine time
  // and never reaches the line.
  EXPECT_NE(r.ax.h() & 0x80, 0);
  EXPECT_EQ(b.line().sent_text(), "");
  EXPECT_GE(took, Micros{1'000'000});
  EXPECT_LT(took, Micros{1'100'000});
}

TEST(BiosSerial, AbsentPortLeavesTheRegistersAlone) {
  Int14 b(false);
  Regs r;
  b.t().run([&] { r = b.call(0x03, 2); });
  // Port 2 is COM3, which this machine lacks, so AX keeps the request that call() put there.
  EXPECT_EQ(r.ax, 0x0300);
}

}  // namespace
}  // namespace machine
