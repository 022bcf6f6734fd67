/*
 * Answers int 14h by polling the UART through the machine's I/O ports, or leaves the interrupt to
 * the FOSSIL driver when the configuration has one resident. Each call looks up its port's base
 * address in the BIOS data area, then reaches the registers through reg and set_reg and returns
 * its result in AX. Nothing is remembered between calls; send and receive wait against a deadline
 * on the machine's clock.
 */
#include "machine/bios/serial_services.h"

#include <array>

#include "machine/bios/fossil.h"
#include "machine/bios_data_area.h"
#include "machine/machine.h"

namespace machine::bios {
namespace {

// UART register offsets and bits the BIOS uses.
constexpr uint16_t kData = 0;
constexpr uint16_t kIer = 1;
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kDtr = 0x01;
constexpr uint8_t kRts = 0x02;
constexpr uint8_t kDataReady = 0x01;
constexpr uint8_t kThrEmpty = 0x20;
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kLineErrors = 0x1E;
constexpr uint8_t kTimedOut = 0x80;

// UART divisors (115200 / speed), indexed by bits 7-5 of AL: index 7 gives 12, which is 9600 baud.
constexpr std::array<uint16_t, 8> kDivisors{1047, 768, 384, 192, 96, 48, 24, 12};

enum class Function : uint8_t { Init = 0x00, Send = 0x01, Receive = 0x02, Status = 0x03 };

class BiosSerial {
 public:
  explicit BiosSerial(Machine& m) : m_(m) {}

  void service(Regs& r) {
    // The table has four words; a higher DX returns with the registers untouched.
    if (r.dx >= 4) return;
    const uint16_t base = m_.mem().read16(bda::at(static_cast<uint16_t>(bda::kComBase + r.dx * 2)));
    if (base == 0) return;
    switch (static_cast<Function>(r.ax.h())) {
      case Function::Init:
        init(base, r.ax.l());
        r.ax = status(base);
        break;
      case Function::Send:
        send(base, r);
        break;
      case Function::Receive:
        receive(base, r);
        break;
      case Function::Status:
        r.ax = status(base);
        break;
    }
  }

 private:
  [[nodiscard]] uint8_t reg(uint16_t base, uint16_t offset) {
    return m_.in8(static_cast<uint16_t>(base + offset));
  }
  void set_reg(uint16_t base, uint16_t offset, uint8_t value) {
    m_.out8(static_cast<uint16_t>(base + offset), value);
  }

  void init(uint16_t base, uint8_t params) {
    const uint16_t divisor = kDivisors.at(params >> 5);
    // With the divisor latch bit set, offsets 0 and 1 hold the divisor instead of data and
    // interrupt enable. Writing the line format clears that bit, so it must come before the final
    // write to kIer, which would otherwise zero the divisor's high byte. AL = E3h gives divisor 12
    // and line format 03h.
    set_reg(base, kLcr, kDlab);
    set_reg(base, kData, static_cast<uint8_t>(divisor & 0xFF));
    set_reg(base, kIer, static_cast<uint8_t>(divisor >> 8));
    set_reg(base, kLcr, static_cast<uint8_t>(params & 0x1F));
    set_reg(base, kIer, 0);
  }

  // Raises modem control outputs, leaving OUT2 (an interrupt driver's gate) as it was.
  void raise(uint16_t base, uint8_t bits) {
    set_reg(base, kMcr, static_cast<uint8_t>(reg(base, kMcr) | bits));
  }

  uint16_t status(uint16_t base) {
    const uint8_t lsr = reg(base, kLsr);
    const uint8_t msr = reg(base, kMsr);
    return static_cast<uint16_t>((lsr << 8) | msr);
  }

  // Polls register offset until (value & mask) == mask; false after the BIOS time-out.
  bool wait_for(uint16_t base, uint16_t offset, uint8_t mask) {
    // Each call starts its own deadline, so a send or receive that waits twice can take nearly two
    // time-outs.
    const Micros deadline = m_.now() + kBiosSerialTimeout;
    // All the mask's bits must be set in one reading: for DSR and CTS (30h), a value of 20h keeps
    // waiting.
    while ((reg(base, offset) & mask) != mask) {
      if (m_.now() >= deadline) return false;
    }
    return true;
  }

  void send(uint16_t base, Regs& r) {
    raise(base, kDtr | kRts);
    // If the modem lines never come up, the UART is not waited for. A time-out leaves the byte
    // unsent and still in AL.
    if (!wait_for(base, kMsr, kDsr | kCts) || !wait_for(base, kLsr, kThrEmpty)) {
      r.ax.set_h(static_cast<uint8_t>(reg(base, kLsr) | kTimedOut));
      return;
    }
    set_reg(base, kData, r.ax.l());
    r.ax.set_h(reg(base, kLsr));
  }

  void receive(uint16_t base, Regs& r) {
    raise(base, kDtr);
    if (!wait_for(base, kMsr, kDsr) || !wait_for(base, kLsr, kDataReady)) {
      r.ax.set_h(static_cast<uint8_t>((reg(base, kLsr) & kLineErrors) | kTimedOut));
      return;
    }
    // Status is read first because reading the data register takes the byte out of the UART. The
    // mask drops the ready bits: 61h gives AH = 0, 63h gives 02h.
    const uint8_t lsr = reg(base, kLsr);
    r.ax.set_l(reg(base, kData));
    r.ax.set_h(static_cast<uint8_t>(lsr & kLineErrors));
  }

  Machine& m_;
};

}  // namespace

void install_serial_services(Machine& m) {
  if (m.config().fossil_resident) {
    install_fossil(m);
    return;
  }
  m.install_service(0x14, [bios = BiosSerial(m)](Regs& r) mutable { bios.service(r); });
}

}  // namespace machine::bios
