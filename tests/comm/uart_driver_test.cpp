// The door's own UART driver: programming the 8250 and the PIC, the receive ring behind the
// interrupt handler, the bounded polled send, hang-up, the exit step, and the port layer
// serving a caller through it.

#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "caller/caller_record.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "machine/bios_data_area.h"
#include "machine/devices/pic8259.h"
#include "machine/host/scripted_line.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "testing/modules_rig.h"
#include "testing/test_machine.h"

namespace comm {
namespace {

using machine::FarPtr;
using machine::Micros;
using machine::host::ScriptedLine;

// Exercises the UART driver on a test machine whose COM2 is a scripted line, and judges it by the
// port writes, interrupt calls, elapsed time and what the line recorded. Most tests go through
// Com2Uart::Run, which starts the console and then the driver before the test's body opens the
// port. Tracing is switched on inside the body, after start-up, so the traces begin with the step
// being tested. Values that change when the program exits are copied into locals while it still
// runs and compared afterwards.
constexpr uint16_t kCom2 = 0x2F8;
// COM2 uses IRQ3, which the first PIC delivers as vector 8 + 3; COM1's IRQ4 is vector 0x0C.
constexpr uint8_t kCom2Vector = 0x0B;

using Writes = std::vector<std::pair<uint16_t, uint8_t>>;

// A machine with a scripted caller on COM2 and the door's modules around the driver.
class Com2Uart : public door::rig::ModulesRig {
 public:
  explicit Com2Uart(std::array<bool, 4> present = {true, true, false, false})
      : ModulesRig(Config(present), 2) {}

  ScriptedLine& line() { return *line_; }

  // Runs body after the console's and the driver's start-up.
  int Run(const std::function<void()>& body) {
    return t_.run([&] {
      crt.Start();
      uart.StartUp();
      body();
    });
  }
  void OpenCom2(uint32_t speed = 2400) { uart.PortOpen(2, speed, 8, 'N', 1); }

  // The port writes traced so far, without their times.
  Writes PortWrites() {
    // Covers writes to any port since tracing was enabled, the PIC's included, in the order they
    // were made.
    Writes writes;
    for (const auto& w : machine().trace().port_writes) writes.emplace_back(w.port, w.value);
    return writes;
  }

 private:
  static machine::MachineConfig Config(std::array<bool, 4> present) {
    machine::MachineConfig c = machine::rig::default_test_config();
    c.com_present = present;
    return c;
  }
};

TEST(UartDriver, OpeningCom2At2400ProgramsTheUartAndThePicInOrder) {
  Com2Uart u;
  Writes writes;
  std::vector<machine::InterruptCall> calls;
  uint8_t mask_before = 0;
  FarPtr vector_before{};
  FarPtr vector_after{};
  FarPtr com1_vector_before{};
  u.Run([&] {
    mask_before = u.machine().pic().mask();
    vector_before = u.machine().vector(kCom2Vector);
    com1_vector_before = u.machine().vector(0x0C);
    u.machine().trace().enabled = true;
    u.OpenCom2();
    // Every argument differs from the first open, so any effect would show up as extra port
    // writes, a changed COM1 vector or a second line configuration.
    u.uart.PortOpen(1, 9600, 7, 'E', 2);  // a second open is ignored
    EXPECT_TRUE(u.machine().interrupts_enabled());
    EXPECT_EQ(u.machine().vector(0x0C), com1_vector_before);
    vector_after = u.machine().vector(kCom2Vector);
    writes = u.PortWrites();
    calls = u.machine().trace().interrupt_calls;
  });
  // Line control 0x80 opens the divisor latch, and 115200 / 2400 = 48 = 0x0030 goes in high byte
  // first. 0x03 closes the latch and sets 8N1, 0x0B raises DTR, RTS and OUT2, and 0x01 enables the
  // receive interrupt. Clearing bit 3 of the PIC mask comes last, so IRQ3 can get through only
  // once the UART is fully set up.
  const Writes expected{{0x2FB, 0x80},
                        {0x2F9, 0x00},
                        {0x2F8, 0x30},
                        {0x2FB, 0x03},
                        {0x2FC, 0x0B},
                        {0x2F9, 0x01},
                        {0x21, static_cast<uint8_t>(mask_before & ~0x08)}};
  EXPECT_EQ(writes, expected);
  EXPECT_NE(mask_before & 0x08, 0) << "IRQ3 starts masked, so the open is what clears it";

  // The vector is read and set through DOS.
  std::vector<machine::InterruptCall> vector_calls;
  // Functions 35h and 25h of INT 21h read and set a vector whose number is in AL, hence 0x350B
  // followed by 0x250B. The set call passes the handler's address in DS:DX.
  for (const auto& c : calls) {
    if (c.vector == 0x21 && (c.in.ax.h() == 0x35 || c.in.ax.h() == 0x25)) vector_calls.push_back(c);
  }
  ASSERT_EQ(vector_calls.size(), 2U);
  EXPECT_EQ(vector_calls[0].in.ax, 0x350B);
  EXPECT_EQ(vector_calls[1].in.ax, 0x250B);
  EXPECT_EQ((FarPtr{vector_calls[1].in.ds, vector_calls[1].in.dx}), vector_after);
  EXPECT_NE(vector_after, vector_before);

  ASSERT_EQ(u.line().configurations().size(), 1U);
  const auto s = u.line().configurations()[0].settings;
  EXPECT_EQ(s.bits_per_second, 2400U);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.parity, 'N');
  EXPECT_EQ(s.stop_bits, 1);
  EXPECT_TRUE(u.line().dtr());
  EXPECT_TRUE(u.line().rts());
}

TEST(UartDriver, DivisorAndLineControlFollowTheSpeedAndFraming) {
  struct Case {
    uint32_t speed;
    uint8_t data;
    char parity;
    uint8_t stop;
    uint16_t divisor;
    uint8_t lcr;
  };
  // Most divisors are 115200 / speed, as 110 gives 1047 = 0x0417, but 14400 expects the 6 of 19200
  // and 76800 the 3 of 38400. In the line control byte the data bits less five come first, 0x04 is
  // added for more than one stop bit, and parity adds 0x08 to 0x38: 7, e, 2 gives 0x02 + 0x04 +
  // 0x18 = 0x1E. Parity letters count in either case, and an unknown one means none.
  const std::vector<Case> cases{
      {110, 8, 'N', 1, 0x0417, 0x03}, {14400, 8, 'N', 1, 6, 0x03}, {19200, 8, 'N', 1, 6, 0x03},
      {38400, 8, 'N', 1, 3, 0x03},    {57600, 8, 'N', 1, 2, 0x03}, {76800, 8, 'N', 1, 3, 0x03},
      {115200, 8, 'N', 1, 1, 0x03},   {300, 7, 'e', 2, 384, 0x1E}, {1200, 8, 'o', 1, 96, 0x0B},
      {9600, 8, 'M', 1, 12, 0x2B},    {4800, 5, 'S', 1, 24, 0x38}, {600, 6, 'x', 3, 192, 0x05},
  };
  for (const Case& c : cases) {
    Com2Uart u;
    Writes writes;
    u.Run([&] {
      u.machine().trace().enabled = true;
      u.uart.PortOpen(2, c.speed, c.data, c.parity, c.stop);
      writes = u.PortWrites();
    });
    // The first write opens the divisor latch, so the high byte, low byte and line control are at
    // indexes 1 to 3.
    ASSERT_GE(writes.size(), 4U);
    EXPECT_EQ(writes[1],
              (std::pair<uint16_t, uint8_t>{0x2F9, static_cast<uint8_t>(c.divisor >> 8)}))
        << c.speed;
    EXPECT_EQ(writes[2],
              (std::pair<uint16_t, uint8_t>{0x2F8, static_cast<uint8_t>(c.divisor & 0xFF)}))
        << c.speed;
    EXPECT_EQ(writes[3], (std::pair<uint16_t, uint8_t>{0x2FB, c.lcr}))
        << c.speed << " " << int{c.data} << c.parity << int{c.stop};
  }
}

TEST(UartDriver, PortsArePresentAsTheBiosListedThemAtStartUp) {
  struct Case {
    std::array<bool, 4> present;
    std::array<bool, 6> expected;  // ports 0 to 5
  };
  // Ports 0 and 5 lie outside COM1 to COM4 and must be refused whatever the BIOS lists.
  const std::vector<Case> cases{
      {{true, true, false, false}, {false, true, true, false, false, false}},
      {{false, true, false, true}, {false, false, true, false, true, false}},
  };
  for (const Case& c : cases) {
    Com2Uart u(c.present);
    u.Run([&] {
      for (uint16_t port = 0; port <= 5; ++port) {
        EXPECT_EQ(u.uart.PortCheck(port), c.expected.at(port)) << "port " << port;
      }
    });
  }

  // The list is taken once: later changes to the BIOS data area are not seen.
  Com2Uart u;
  // Bypasses Run because the BIOS list has to be changed before StartUp reads it. Each port has a
  // two-byte entry, so offset 4 is COM3 and offset 2 is COM2.
  u.t().run([&] {
    u.machine().mem().write16(machine::bda::at(machine::bda::kComBase + 4), 0x3E8);
    u.uart.StartUp();
    u.machine().mem().write16(machine::bda::at(machine::bda::kComBase + 2), 0);
    EXPECT_TRUE(u.uart.PortCheck(3));
    EXPECT_TRUE(u.uart.PortCheck(2));
  });
}

TEST(UartDriver, HoldsAtMost2048UnreadBytesAndHandsThemOverInOrder) {
  Com2Uart u;
  std::string burst;
  // The pattern repeats every 251 bytes, which does not divide 2048, so bytes lost or shifted by a
  // turn of the ring would show in the comparison.
  for (int i = 0; i < 2049; ++i) burst.push_back(static_cast<char>(i % 251));
  u.line().add_bytes(Micros{100'000}, burst);
  u.line().add_bytes(Micros{2'000'000}, "Z");
  u.Run([&] {
    u.OpenCom2(115200);
    // At 115200 with ten bits to a character the burst takes about 0.18 s, so it is over well
    // before this wait ends, while Z is not due until 2 s.
    u.machine().delay_ms(1000);
    EXPECT_EQ(u.line().bytes_left(), 1U) << "the whole burst reached the UART";
    std::string got;
    while (u.uart.PortCharReady()) got.push_back(static_cast<char>(u.uart.PortReadChar()));
    EXPECT_EQ(got.size(), 2048U);
    EXPECT_EQ(got, burst.substr(0, 2048)) << "the 2049th byte is the one lost";
    // The next byte takes the slot the lost one was left in.
    EXPECT_EQ(u.uart.PortReadChar(), 'Z');
    EXPECT_FALSE(u.uart.PortCharReady());
  });
}

TEST(UartDriver, PurgeDiscardsUnreadBytesUntilANewOneArrives) {
  Com2Uart u;
  u.line().add_bytes(Micros{100'000}, "abc");
  u.line().add_bytes(Micros{500'000}, "d");
  u.Run([&] {
    u.OpenCom2();
    // The waits put the checks at about 200, 400 and 600 ms: after abc, between the two arrivals,
    // and after d.
    u.machine().delay_ms(200);
    EXPECT_TRUE(u.uart.PortCharReady());
    u.uart.PortPurgeInput();
    EXPECT_FALSE(u.uart.PortCharReady());
    u.machine().delay_ms(200);
    EXPECT_FALSE(u.uart.PortCharReady());
    u.machine().delay_ms(200);
    ASSERT_TRUE(u.uart.PortCharReady());
    EXPECT_EQ(u.uart.PortReadChar(), 'd');
    EXPECT_FALSE(u.uart.PortCharReady());
  });
}

TEST(UartDriver, SendToATransmitterThatNeverEmptiesGivesUpOnEachByte) {
  Com2Uart u;
  u.Run([&] {
    machine::Machine& m = u.machine();
    u.OpenCom2();
    // A zero divisor stops the baud clock with a byte in THR: the transmitter stays busy.
    m.out8(kCom2 + 3, 0x80);
    // While bit 7 of line control is set, offsets 0 and 1 are the divisor. It has to be cleared
    // again before the write of x, which would otherwise go into the divisor.
    m.out8(kCom2 + 0, 0x00);
    m.out8(kCom2 + 1, 0x00);
    m.out8(kCom2 + 3, 0x03);
    m.out8(kCom2 + 0, 'x');
    // What 1000 status reads cost here, to measure the driver's polls by.
    Micros start = m.now();
    for (int i = 0; i < 1000; ++i) (void)m.in8(kCom2 + 5);
    const auto thousand_reads = static_cast<double>((m.now() - start).count());

    m.trace().enabled = true;
    start = m.now();
    u.uart.PortSend("+++");
    const auto send = static_cast<double>((m.now() - start).count());
    // Three bytes cost about as much as 3000 status reads, so the driver polls some 1000 times for
    // each byte and then moves on to the next, instead of giving up on the whole text.
    EXPECT_NEAR(send / thousand_reads, 3.0, 0.15);
    for (const auto& [port, value] : u.PortWrites()) EXPECT_NE(port, kCom2) << int{value};

    // With the clock running again only the byte already in THR goes out.
    m.out8(kCom2 + 3, 0x80);
    // The low byte is enough: the high byte is still zero from above, so the divisor is 0x0030
    // again.
    m.out8(kCom2 + 0, 0x30);
    m.out8(kCom2 + 3, 0x03);
    // Bit 0x40 is set only when both the holding and the shift register are empty, so the run does
    // not end with x half sent.
    while ((m.in8(kCom2 + 5) & 0x40) == 0) {
    }
  });
  EXPECT_EQ(u.line().sent_text(), "x");
}

TEST(UartDriver, ExitPutsTheVectorBackAndMasksBothLinesButLeavesDtrRaised) {
  for (const bool opened : {true, false}) {
    Com2Uart u;
    FarPtr vector_before{};
    FarPtr vector_at_exit{};
    uint8_t mask_before = 0;
    uint8_t mask_at_exit = 0;
    // Starts at a value other than the expected 0, so the later check fails if the exit step never
    // read the register.
    uint8_t ier_at_exit = 0xFF;
    Writes exit_writes;
    const int code = u.t().run([&] {
      u.crt.Start();
      // Installed before the driver's step, so it runs after it.
      u.machine().exit_chain().push([&] {
        vector_at_exit = u.machine().vector(kCom2Vector);
        mask_at_exit = u.machine().pic().mask();
        ier_at_exit = u.machine().in8(kCom2 + 1);
        exit_writes = u.PortWrites();
      });
      u.uart.StartUp();
      vector_before = u.machine().vector(kCom2Vector);
      if (opened) u.OpenCom2();
      mask_before = u.machine().pic().mask();
      u.machine().trace().enabled = true;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vector_at_exit, vector_before) << opened;
    EXPECT_FALSE(u.uart.IsOpen());
    if (!opened) {
      EXPECT_TRUE(exit_writes.empty());
      EXPECT_EQ(mask_at_exit, mask_before);
      continue;
    }
    // 0x18 covers IRQ3 and IRQ4: both lines are masked although only COM2 was opened. A driver
    // that never opened a port leaves the mask alone.
    EXPECT_EQ(mask_at_exit, mask_before | 0x18);
    EXPECT_EQ(ier_at_exit, 0);
    // Modem control keeps the value from the open, so DTR and RTS stay raised after the program
    // ends.
    for (const auto& [port, value] : exit_writes) EXPECT_NE(port, kCom2 + 4) << "MCR untouched";
    EXPECT_TRUE(u.line().dtr());
    EXPECT_TRUE(u.line().rts());
  }
}

TEST(UartDriver, HangUpDropsDtrThenTellsAModemThatKeptTheLine) {
  for (const bool modem_hangs_up : {false, true}) {
    Com2Uart u;
    u.Run([&] {
      u.OpenCom2();
      // Drops the signal changes made by the open, so that the two expected below are those of the
      // hang-up.
      u.line().clear_records();
      // Carrier is lost 100 ms into the 250 ms for which DTR is held low, so it is already gone
      // when DTR comes back up and no command needs to be sent.
      if (modem_hangs_up) u.line().set_carrier_at(u.machine().now() + Micros{100'000}, false);
      u.uart.PortHangUp();
    });
    using Signal = ScriptedLine::Signal;
    const auto& signals = u.line().signal_changes();
    ASSERT_EQ(signals.size(), 2U) << modem_hangs_up;
    EXPECT_EQ(signals[0].signal, Signal::Dtr);
    EXPECT_FALSE(signals[0].on);
    EXPECT_EQ(signals[1].signal, Signal::Dtr);
    EXPECT_TRUE(signals[1].on);
    EXPECT_NEAR(static_cast<double>((signals[1].at - signals[0].at).count()), 250'000, 2'000);
    if (modem_hangs_up) {
      EXPECT_EQ(u.line().sent_text(), "");
      continue;
    }
    EXPECT_EQ(u.line().sent_text(), "+++ATH0\r");
    const auto& sent = u.line().sent();
    EXPECT_LT(sent[0].at - signals[1].at, Micros{2'000}) << "no wait after DTR is raised";
    // Index 2 is the last plus sign and index 3 the A of ATH0. The second between them is the
    // pause a modem needs to take +++ as its escape.
    EXPECT_NEAR(static_cast<double>((sent[3].at - sent[2].at).count()), 1'000'000, 2'000);
  }
}

// The door's wiring without a FOSSIL: driver start-up, the driver given to the layer, the
// layer's choice, then the caller's port opened and used.
TEST(UartDriverInTheDoor, WithoutAFossilTheCallerIsServedThroughTheUart) {
  Com2Uart u;
  u.line().add_bytes(Micros{300'000}, "hi");
  u.line().set_carrier_at(Micros{2'000'000}, false);
  std::string received;
  const int code = u.t().run([&] {
    u.crt.Start();
    u.uart.StartUp();
    u.port.SetUartDriver(u.uart);
    u.port.PortInit();
    EXPECT_FALSE(u.port.UseFossil());
    // Enabled after PortInit, so the final check for INT 14h covers the calls made once the layer
    // has chosen, not those of the choice itself.
    u.machine().trace().enabled = true;
    u.run.terminal.LocalMode = false;
    caller::CallerRecord r;
    r.ComPort = 2;
    r.Baud = 9600;
    u.caller_port.OpenCallerPort(r);
    EXPECT_TRUE(u.uart.IsOpen());
    u.port.PortSend("Hello");
    while (received.size() < 2) received.push_back(static_cast<char>(u.port.PortReadChar()));
    EXPECT_TRUE(u.port.PortCarrier());
    // Long enough to pass the 2 s mark at which the carrier drops, however early the two
    // characters were read.
    u.machine().delay_ms(2000);
    EXPECT_FALSE(u.port.PortCarrier());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(received, "hi");
  EXPECT_EQ(u.line().sent_text(), "Hello");
  ASSERT_EQ(u.line().configurations().size(), 1U);
  EXPECT_EQ(u.line().configurations()[0].settings.bits_per_second, 9600U);
  EXPECT_EQ(u.port.OpenPort(), 2);
  for (const auto& c : u.machine().trace().interrupt_calls) EXPECT_NE(c.vector, 0x14);
}

}  // namespace
}  // namespace comm
