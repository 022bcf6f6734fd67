// Serial interrupts from the UART through the 8259 to a program's handler.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "machine/devices/pic8259.h"
#include "machine/host/scripted_line.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

using host::ScriptedLine;
using rig::TestMachine;

constexpr uint16_t kCom2 = 0x2F8;
constexpr uint8_t kCom2Vector = 0x0B;  // IRQ3
constexpr uint8_t kIrq3Bit = 0x08;

// A caller on COM2 and a receive handler installed as a driver does: DOS set-vector, then
// the UART and the PIC programmed with interrupts disabled.
class Com2Irq {
 public:
  struct Setup {
    uint8_t ier = 0x01;
    uint8_t mcr = 0x0B;
    bool unmask = true;
    bool eoi = true;
  };

  // On the virtual clock unless the host's is asked for.
  explicit Com2Irq(bool real_clock = false)
      : t_(real_clock ? MachineConfig{} : rig::default_test_config(), lines()) {
    line_->set_clock(&t_.m().clock());
  }
  Machine& m() { return t_.m(); }
  TestMachine& t() { return t_; }
  ScriptedLine& line() { return *line_; }

  void open(const Setup& s) {
    const FarPtr handler = m().install_handler([this, s](Regs&) {
      ++calls;
      if (m().interrupts_enabled()) enabled_inside = true;
      received.push_back(static_cast<char>(m().in8(kCom2)));
      if (s.eoi) m().out8(0x20, 0x20);
    });
    Regs r;
    r.ax = static_cast<uint16_t>(0x2500 | kCom2Vector);
    r.ds = handler.seg;
    r.dx = handler.off;
    m().intr(0x21, r);
    m().cli();
    m().out8(kCom2 + 3, 0x80);
    m().out8(kCom2 + 1, 0x00);
    m().out8(kCom2 + 0, 0x30);
    m().out8(kCom2 + 3, 0x03);
    m().out8(kCom2 + 4, s.mcr);
    m().out8(kCom2 + 1, s.ier);
    const uint8_t mask = m().in8(0x21);
    m().out8(0x21, s.unmask ? static_cast<uint8_t>(mask & ~kIrq3Bit)
                            : static_cast<uint8_t>(mask | kIrq3Bit));
    m().sti();
  }

  int calls = 0;
  bool enabled_inside = false;
  std::string received;

 private:
  std::array<std::unique_ptr<LineDevice>, 4> lines() {
    auto line = std::make_unique<ScriptedLine>();
    line_ = line.get();
    std::array<std::unique_ptr<LineDevice>, 4> all;
    all[1] = std::move(line);
    return all;
  }

  ScriptedLine* line_ = nullptr;
  TestMachine t_;
};

TEST(SerialIrq, OnTheRealClockBytesComeWhileTheProgramNeverWaits) {
  // Entries in quick succession read the clock only now and then: the UART is still looked at
  // when its next byte is due.
  Com2Irq irq(true);
  irq.t().run([&] {
    irq.open({});
    irq.line().add_bytes(irq.m().now(), "door");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (irq.received.size() < 4 && std::chrono::steady_clock::now() < until) {
      irq.m().out8(0x80, 0);  // a port with nothing on it
    }
  });
  EXPECT_EQ(irq.received, "door");
}

TEST(SerialIrq, ReachesTheHandlerOnlyWhenIerOut2AndThePicMaskAllow) {
  for (int bits = 0; bits < 8; ++bits) {
    Com2Irq::Setup s;
    s.ier = (bits & 1) != 0 ? 0x01 : 0x00;
    s.mcr = (bits & 2) != 0 ? 0x0B : 0x03;
    s.unmask = (bits & 4) != 0;
    Com2Irq c;
    c.line().add_bytes(Micros{5'000}, "k");
    c.t().run([&] {
      c.open(s);
      c.m().delay_ms(50);
    });
    EXPECT_EQ(c.calls, bits == 7 ? 1 : 0)
        << "IER " << int{s.ier} << " MCR " << int{s.mcr} << " unmasked " << s.unmask;
  }
}

TEST(SerialIrq, HandlerRunsWithInterruptsDisabledAndGetsABurstInOrder) {
  Com2Irq c;
  std::string burst;
  for (int i = 0; i < 200; ++i) burst.push_back(static_cast<char>('!' + i % 90));
  c.line().add_bytes(Micros{5'000}, burst);
  c.t().run([&] {
    c.open({});
    c.m().delay_ms(2000);
  });
  EXPECT_EQ(c.received, burst);
  EXPECT_EQ(c.calls, 200);
  EXPECT_FALSE(c.enabled_inside);
  EXPECT_EQ(c.m().pic().in_service(), 0);
}

TEST(SerialIrq, WithoutEndOfInterruptNoFurtherRequestIsDelivered) {
  Com2Irq c;
  c.line().add_bytes(Micros{5'000}, "abc");
  Com2Irq::Setup s;
  s.eoi = false;
  c.t().run([&] {
    c.open(s);
    c.m().delay_ms(100);
  });
  EXPECT_EQ(c.received, "a");
  EXPECT_EQ(c.m().pic().in_service(), kIrq3Bit);
}

TEST(SerialIrq, ByteArrivingWhileInterruptsAreDisabledIsDeliveredAfterSti) {
  Com2Irq c;
  c.line().add_bytes(Micros{5'000}, "z");
  int calls_before_sti = -1;
  c.t().run([&] {
    c.open({});
    c.m().cli();
    c.m().delay_ms(50);
    calls_before_sti = c.calls;
    c.m().sti();
  });
  EXPECT_EQ(calls_before_sti, 0);
  EXPECT_EQ(c.calls, 1);
}

TEST(SerialIrq, MaskingTheLineAfterARequestHoldsItUntilUnmasked) {
  // The request latches in the PIC while the line is masked, as the 8259's IRR does.
  Com2Irq c;
  c.line().add_bytes(Micros{20'000}, "q");
  int masked_calls = -1;
  c.t().run([&] {
    c.open({});
    c.m().out8(0x21, static_cast<uint8_t>(c.m().in8(0x21) | kIrq3Bit));
    c.m().delay_ms(50);
    masked_calls = c.calls;
    c.m().out8(0x21, static_cast<uint8_t>(c.m().in8(0x21) & ~kIrq3Bit));
    c.m().delay_ms(1);
  });
  EXPECT_EQ(masked_calls, 0);
  EXPECT_EQ(c.received, "q");
}

}  // namespace
}  // namespace machine
