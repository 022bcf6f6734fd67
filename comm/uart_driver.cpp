#include "comm/uart_driver.h"

#include <cctype>

#include "machine/bios_data_area.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"

namespace comm {
namespace {

// Register offsets from the port's base address.
namespace reg {
constexpr uint16_t kData = 0;  // RBR / THR; divisor low byte while the latch is selected
constexpr uint16_t kIer = 1;   // divisor high byte while the latch is selected
constexpr uint16_t kIir = 2;
constexpr uint16_t kLcr = 3;
constexpr uint16_t kMcr = 4;
constexpr uint16_t kLsr = 5;
constexpr uint16_t kMsr = 6;
}  // namespace reg

constexpr uint8_t kDivisorLatch = 0x80;    // LCR
constexpr uint8_t kTwoStopBits = 0x04;     // LCR
constexpr uint8_t kDtrRtsOut2 = 0x0B;      // MCR; OUT2 puts the interrupt line on the bus
constexpr uint8_t kDtr = 0x01;             // MCR
constexpr uint8_t kReceivedData = 0x01;    // IER
constexpr uint8_t kNothingPending = 0x01;  // IIR
constexpr uint8_t kThrEmpty = 0x20;        // LSR
constexpr uint8_t kCarrierDetect = 0x80;   // MSR

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;
constexpr uint8_t kIrq3And4 = 0x18;

constexpr int kSendPolls = 1000;

// By port number 1..4: COM1 and COM3 share IRQ4, COM2 and COM4 IRQ3.
constexpr std::array<uint8_t, 5> kVector{0, 0x0C, 0x0B, 0x0C, 0x0B};
constexpr std::array<uint8_t, 5> kPicAnd{0xFF, 0xEF, 0xF7, 0xEF, 0xF7};

uint16_t Divisor(uint32_t speed) {
  switch (speed) {
    case 110:
      return 1047;
    case 150:
      return 768;
    case 300:
      return 384;
    case 600:
      return 192;
    case 1200:
      return 96;
    case 2400:
      return 48;
    case 4800:
      return 24;
    case 9600:
      return 12;
    case 38400:
      return 3;
    case 57600:
      return 2;
    case 115200:
      return 1;
    default:
      return speed <= 19200 ? 6 : 3;
  }
}

uint8_t ParityBits(char parity) {
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'S':
      return 0x38;
    case 'O':
      return 0x08;
    case 'M':
      return 0x28;
    case 'E':
      return 0x18;
    default:
      return 0x00;  // "N", and any letter the line cannot carry
  }
}

}  // namespace

UartDriver::UartDriver(machine::Pc& m, runtime::DosCalls& dos, runtime::ConsoleFacility& crt)
    : m_(m), dos_(dos), crt_(crt) {}

void UartDriver::StartUp() {
  for (std::size_t i = 0; i < bases_.size(); ++i) {
    bases_.at(i) =
        m_.mem().read16(machine::bda::at(static_cast<uint16_t>(machine::bda::kComBase + i * 2)));
  }
  read_ = 0;
  write_ = 0;
  end_ = kRingSize - 1;
  base_ = 0;
  m_.exit_chain().push([this] { ExitStep(); });
}

bool UartDriver::PortCheck(uint16_t port) {
  return port >= 1 && port <= 4 && bases_.at(port - 1U) != 0;
}

void UartDriver::PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity,
                          uint8_t stop_bits) {
  if (IsOpen()) return;
  read_ = 0;
  write_ = 0;
  end_ = kRingSize - 1;
  if (ring_) {
    ring_->fill(0);
  } else {
    ring_ = std::make_unique<std::array<uint8_t, kRingSize>>();
  }
  port_ = port;
  base_ = bases_.at(port - 1U);
  Drain();

  saved_vector_ = dos_.GetVector(kVector.at(port));
  dos_.SetVector(kVector.at(port),
                 m_.install_handler([this](machine::Regs&) { ReceiveInterrupt(); }));

  const uint8_t stop = stop_bits == 1 ? 0x00 : kTwoStopBits;
  const uint16_t divisor = Divisor(speed);
  const auto frame = static_cast<uint8_t>(ParityBits(parity) | (data_bits - 5) | stop);

  m_.cli();
  Out(reg::kLcr, kDivisorLatch);
  Out(reg::kIer, static_cast<uint8_t>(divisor >> 8));
  Out(reg::kData, static_cast<uint8_t>(divisor & 0xFF));
  Out(reg::kLcr, frame);
  Out(reg::kMcr, kDtrRtsOut2);
  Out(reg::kIer, kReceivedData);
  m_.out8(kPicMask, static_cast<uint8_t>(m_.in8(kPicMask) & kPicAnd.at(port)));
  m_.sti();
}

void UartDriver::ReceiveInterrupt() {
  // Only received data is enabled, so the cause needs no asking.
  ring_->at(write_) = In(reg::kData);
  const uint16_t next = Next(write_);
  if (next != read_) write_ = next;  // full: the byte is not kept
  m_.out8(kPicCommand, kEndOfInterrupt);
}

void UartDriver::Drain() {
  while ((In(reg::kIir) & kNothingPending) == 0) {
    (void)In(reg::kLsr);
    (void)In(reg::kMsr);
    (void)In(reg::kData);
    m_.out8(kPicCommand, kEndOfInterrupt);
  }
}

void UartDriver::PortSend(std::string_view bytes) {
  if (!IsOpen()) return;
  for (const char c : bytes) {
    for (int poll = 0; poll < kSendPolls; ++poll) {
      if ((In(reg::kLsr) & kThrEmpty) != 0) {
        Out(reg::kData, static_cast<uint8_t>(c));
        break;
      }
    }
  }
}

uint8_t UartDriver::PortReadChar() {
  // The processor spins until the handler has put a byte in; interrupts are taken meanwhile.
  while (read_ == write_) m_.delay_ms(1);
  const uint8_t byte = ring_->at(read_);
  read_ = Next(read_);
  return byte;
}

bool UartDriver::PortCarrier() {
  return (In(reg::kMsr) & kCarrierDetect) != 0;
}

void UartDriver::SetDtr(bool raised) {
  const uint8_t mcr = In(reg::kMcr);
  Out(reg::kMcr, static_cast<uint8_t>(raised ? (mcr | kDtr) : (mcr & ~kDtr)));
}

void UartDriver::PortHangUp() {
  LowerDtr();
  crt_.Delay(250);
  RaiseDtr();
  // A modem that kept the line on a DTR drop is told to hang up.
  if (PortCarrier()) {
    PortSend("+++");
    crt_.Delay(1000);
    PortSend("ATH0\r");
  }
}

void UartDriver::ExitStep() {
  if (!IsOpen()) return;
  // Both serial lines are masked whichever was in use. MCR stays as it is: DTR up keeps the
  // call for the BBS.
  m_.cli();
  m_.out8(kPicMask, static_cast<uint8_t>(m_.in8(kPicMask) | kIrq3And4));
  Out(reg::kIer, 0);
  Drain();
  base_ = 0;
  dos_.SetVector(kVector.at(port_), saved_vector_);
  m_.sti();
}

uint8_t UartDriver::In(uint16_t reg) {
  return m_.in8(static_cast<uint16_t>(base_ + reg));
}

void UartDriver::Out(uint16_t reg, uint8_t value) {
  m_.out8(static_cast<uint16_t>(base_ + reg), value);
}

}  // namespace comm
