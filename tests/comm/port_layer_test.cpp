// The port layer and the FOSSIL driver: the driver choice, the int 14h calls, the line byte,
// opening the caller's port and the lost carrier.

#include "comm/port_layer.h"

#include <gtest/gtest.h>

#include <vector>

#include "caller/caller_record.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/fossil_driver.h"
#include "machine/host/scripted_line.h"
#include "runtime/console_facility.h"
#include "testing/modules_rig.h"
#include "testing/test_machine.h"

namespace comm {
namespace {

using machine::Micros;
using machine::host::ScriptedLine;

// Checks the port layer with a scripted caller on COM2, mostly with a FOSSIL resident: the driver
// it picks, the int 14h calls it makes and how a caller's port is opened, refused and hung up.
// Port::Run starts the console, lets PortInit choose the driver and then runs the test's body,
// returning the exit code. LocalMode has to be set before OpenCallerPort, since it decides whether
// the port is touched at all. Afterwards the tests read the interrupt trace, the screen, and the
// bytes and signals the line recorded.
TEST(FossilLineByte, SpeedsAndFraming) {
  struct Case {
    uint32_t speed;
    uint8_t data;
    char parity;
    uint8_t stop;
    uint8_t expected;
  };
  // The top three bits hold the speed, the next two the parity, then come one stop bit flag and
  // two bits for the data length. 2400 8N1 is 101 00 0 11, or 0xA3; 2400 7E1 is 101 11 0 10, or
  // 0xBA. Three bits give eight speed codes, so 300 and 57600 both yield 0x43. An unknown parity
  // letter counts as none.
  const std::vector<Case> cases{
      {300, 8, 'N', 1, 0x43},    {600, 8, 'N', 1, 0x63},   {1200, 8, 'N', 1, 0x83},
      {2400, 8, 'N', 1, 0xA3},   {4800, 8, 'N', 1, 0xC3},  {9600, 8, 'N', 1, 0xE3},
      {19200, 8, 'N', 1, 0x03},  {14400, 8, 'N', 1, 0x03}, {110, 8, 'N', 1, 0x03},
      {38400, 8, 'N', 1, 0x23},  {57600, 8, 'N', 1, 0x43}, {76800, 8, 'N', 1, 0x63},
      {115200, 8, 'N', 1, 0x83}, {28800, 8, 'N', 1, 0x23}, {2400, 7, 'e', 1, 0xBA},
      {2400, 8, 'O', 2, 0xAF},   {2400, 5, 'x', 1, 0xA0},  {2400, 6, 'N', 3, 0xA0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FossilLineByte(c.speed, c.data, c.parity, c.stop), c.expected)
        << c.speed << " " << int{c.data} << c.parity << int{c.stop};
  }
}

// The door's modules on a machine with a scripted caller on COM2, with or without a FOSSIL.
class Port : public door::rig::ModulesRig {
 public:
  explicit Port(bool fossil) : ModulesRig(Config(fossil), 2) {}

  ScriptedLine& line() { return *line_; }

  int Run(const std::function<void()>& body) {
    return t_.run([&] {
      crt.Start();
      // The driver has to be chosen before the body uses the port.
      port.PortInit();
      body();
    });
  }
  // The int 14h calls made, after the presence test.
  std::vector<machine::InterruptCall> FossilCalls() {
    std::vector<machine::InterruptCall> calls;
    // The trace is kept in call order. If it was switched on before Run, the presence test is in
    // the list as well.
    for (const auto& c : t_.m().trace().interrupt_calls) {
      if (c.vector == 0x14) calls.push_back(c);
    }
    return calls;
  }

 private:
  static machine::MachineConfig Config(bool fossil) {
    machine::MachineConfig c = machine::rig::default_test_config();
    c.fossil_resident = fossil;
    return c;
  }
};

caller::CallerRecord OnCom2(int32_t baud = 2400) {
  caller::CallerRecord r;
  r.ComPort = 2;
  r.Baud = baud;
  return r;
}

TEST(PortLayer, FossilCallsCarryThePortOfTheCaller) {
  Port p(true);
  p.line().add_bytes(Micros{1000}, "k");
  p.Run([&] {
    EXPECT_TRUE(p.port.UseFossil());
    p.run.terminal.LocalMode = false;
    // Switched on after PortInit, so the first call recorded is the port check made by the open.
    p.t().m().trace().enabled = true;
    p.caller_port.OpenCallerPort(OnCom2());
    p.port.PortSend("hi");
    p.port.PortSend("");
    while (!p.port.PortCharReady()) p.t().m().delay_ms(1);
    EXPECT_EQ(p.port.PortReadChar(), 'k');
    p.port.PortPurgeInput();
  });
  std::vector<uint8_t> functions;
  for (const auto& c : p.FossilCalls()) {
    // The FOSSIL counts ports from 0, so COM2 is 1 in DX.
    EXPECT_EQ(c.in.dx, 1) << "function " << int{c.in.ax.h()};
    // Repeats of a function are folded into one, because the number of status polls depends on
    // timing. Function 0x01 is exempt, so that each byte sent is counted.
    if (functions.empty() || functions.back() != c.in.ax.h() || c.in.ax.h() == 0x01) {
      functions.push_back(c.in.ax.h());
    }
  }
  // Check, line set-up, carrier, two bytes (the empty send makes no call), status polls,
  // receive, purge.
  EXPECT_EQ(functions, (std::vector<uint8_t>{0x04, 0x00, 0x03, 0x01, 0x01, 0x03, 0x02, 0x0A}));
  // The second call is the line set-up; its AL is the line byte for 2400 8N1.
  EXPECT_EQ(p.FossilCalls()[1].in.ax.l(), 0xA3);
  EXPECT_EQ(p.line().sent_text(), "hi");
  ASSERT_EQ(p.line().configurations().size(), 1U);
  EXPECT_EQ(p.line().configurations()[0].settings.bits_per_second, 2400U);
  EXPECT_EQ(p.port.OpenPort(), 2);
}

TEST(PortLayer, LocalCallerTouchesInt14hOnlyForThePresenceTest) {
  Port p(true);
  p.t().m().trace().enabled = true;
  p.Run([&] {
    p.run.terminal.LocalMode = true;
    p.caller_port.OpenCallerPort(OnCom2());
  });
  const auto calls = p.FossilCalls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].in.ax.h(), 0x04);
  // The presence test passes 0xFF as the port, so this call is not about COM2.
  EXPECT_EQ(calls[0].in.dx, 0x00FF);
}

TEST(PortLayer, PortTheFossilDoesNotServeFailsWithCode1) {
  Port p(true);
  bool hook_ran = false;
  const int code = p.Run([&] {
    // The open ends the program, so the hook must be in place before it.
    p.time.SetExitHook([&] { hook_ran = true; });
    p.run.terminal.LocalMode = false;
    caller::CallerRecord r;
    r.ComPort = 3;  // not fitted
    p.caller_port.OpenCallerPort(r);
  });
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(p.t().row_text(1), "Failure turning on comport: 3");
  EXPECT_EQ(p.t().attr_at(1, 1), 12);
}

// Without a FOSSIL every operation goes to the UART driver: a layer that has none can use no
// port, and one whose driver has not started knows of no port either.
TEST(PortLayer, WithoutAFossilThePortCannotBeOpened) {
  Port p(false);
  p.t().m().trace().enabled = true;
  const int code = p.Run([&] {
    // This layer is never given a UART driver. Its own PortInit makes a second presence test,
    // which is why two calls are expected below.
    PortLayer bare(p.t().m(), p.crt);
    bare.PortInit();
    EXPECT_FALSE(bare.UseFossil());
    for (uint16_t port = 1; port <= 4; ++port) EXPECT_FALSE(bare.PortCheck(port)) << port;
    EXPECT_FALSE(p.port.UseFossil());
    p.run.terminal.LocalMode = false;
    p.caller_port.OpenCallerPort(OnCom2());
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(p.FossilCalls().size(), 2U);  // the presence tests only
  EXPECT_EQ(p.t().row_text(1), "Failure turning on comport: 2");
}

TEST(PortLayer, NoCarrierAtOpenNamesThePort) {
  Port p(true);
  p.line().set_carrier_at(Micros{0}, false);
  const int code = p.Run([&] {
    p.run.terminal.LocalMode = false;
    // Leaves the cursor in the middle of row 1, so the message has to begin a new line and appears
    // on row 2.
    p.crt.Write("x");
    p.caller_port.OpenCallerPort(OnCom2());
  });
  EXPECT_EQ(code, 3);
  // The open switches to local mode before it ends the program.
  EXPECT_TRUE(p.run.terminal.LocalMode);
  EXPECT_EQ(p.t().row_text(1), "x");
  EXPECT_EQ(p.t().row_text(2), "No carrier detected on remote comport (2)..  Exiting..");
  EXPECT_EQ(p.t().attr_at(1, 2), 14);
}

TEST(PortLayer, CarrierLostUnwatchedChangesNothing) {
  Port p(true);
  const int code = p.Run([&] {
    p.run.terminal.LocalMode = false;
    // With the watch off, CarrierLost returns without a message, without ending the program and
    // without a change of mode.
    p.run.terminal.CarrierWatch = false;
    p.caller_port.CarrierLost();
    EXPECT_FALSE(p.run.terminal.LocalMode);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(p.t().screen_text().find_first_not_of("\n "), std::string::npos);
}

TEST(PortLayer, HangUpDropsDtrThenTellsAModemThatKeptTheLine) {
  for (const bool modem_hangs_up : {false, true}) {
    Port p(true);
    Micros start{0};
    p.Run([&] {
      p.run.terminal.LocalMode = false;
      p.caller_port.OpenCallerPort(OnCom2());
      // Drops what the open recorded, so that the signals and bytes checked below come from the
      // hang-up alone.
      p.line().clear_records();
      start = p.t().m().now();
      // The carrier falls 100 ms into the 150 ms for which DTR is held low, so the hang-up finds
      // it gone and sends no command.
      if (modem_hangs_up) p.line().set_carrier_at(start + Micros{100'000}, false);
      p.port.PortHangUp();
    });
    using Signal = ScriptedLine::Signal;
    const auto& signals = p.line().signal_changes();
    ASSERT_EQ(signals.size(), 2U);
    EXPECT_EQ(signals[0].signal, Signal::Dtr);
    EXPECT_FALSE(signals[0].on);
    EXPECT_TRUE(signals[1].on);
    EXPECT_NEAR(static_cast<double>((signals[1].at - signals[0].at).count()), 150'000, 5'000);
    if (modem_hangs_up) {
      EXPECT_EQ(p.line().sent_text(), "");
      continue;
    }
    EXPECT_EQ(p.line().sent_text(), "+++ATH\r");
    const auto& sent = p.line().sent();
    // A modem takes +++ as its escape only with silence around it, so there is one second before
    // the first plus.
    EXPECT_NEAR(static_cast<double>((sent[0].at - signals[1].at).count()), 1'000'000, 5'000);
    // sent[2] is the third plus and sent[3] the A, so this is the silence after the escape.
    EXPECT_NEAR(static_cast<double>((sent[3].at - sent[2].at).count()), 1'500'000, 5'000);
  }
}

}  // namespace
}  // namespace comm
