/*
 * Drives the serial port through a FOSSIL driver on interrupt 14h, with the function in AH, a
 * value in AL and the port in DX. PortOpen stores the port number that the later calls use, so it
 * has to come before sending, receiving, status and hang-up.
 */
#include "comm/fossil_driver.h"

#include <cctype>

#include "machine/pc.h"
#include "runtime/console_facility.h"

namespace comm {
namespace {

using machine::Regs;

enum Function : uint8_t {
  kSetLine = 0x00,
  kTransmit = 0x01,
  kReceive = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDtr = 0x06,
  kPurgeInput = 0x0A,
};

constexpr uint16_t kNoPort = 0x00FF;
constexpr uint8_t kDataWaiting = 0x01;    // status AH
constexpr uint8_t kCarrierDetect = 0x80;  // status AL

// The speed sits in the top three bits. Of the speeds not listed, those up to 19200 get 0x00 and
// higher ones, such as 38400, get 0x20.
uint8_t SpeedCode(uint32_t speed) {
  switch (speed) {
    case 300:
      return 0x40;
    case 600:
      return 0x60;
    case 1200:
      return 0x80;
    case 2400:
      return 0xA0;
    case 4800:
      return 0xC0;
    case 9600:
      return 0xE0;
    // The three-bit field has no room above 38400: the highest speeds reuse the codes of
    // the lowest.
    case 57600:
      return 0x40;
    case 76800:
      return 0x60;
    case 115200:
      return 0x80;
    default:
      return speed <= 19200 ? 0x00 : 0x20;
  }
}

}  // namespace

// The parts occupy separate bits, so adding them cannot carry: 9600 8N1 is 0xE0 + 0x03 = 0xE3, and
// 2400 7E1 is 0xA0 + 0x18 + 0x02 = 0xBA.
uint8_t FossilLineByte(uint32_t speed, uint8_t data_bits, char parity, uint8_t stop_bits) {
  unsigned byte = SpeedCode(speed);
  switch (std::toupper(static_cast<unsigned char>(parity))) {
    case 'O':
      byte += 0x08;
      break;
    case 'E':
      byte += 0x18;
      break;
    default:
      break;
  }
  if (stop_bits == 2) byte += 0x04;
  if (data_bits == 8) byte += 0x03;
  if (data_bits == 7) byte += 0x02;
  return static_cast<uint8_t>(byte);
}

Regs FossilDriver::Call(uint8_t function, uint8_t al) {
  Regs r;
  r.ax.set_h(function);
  r.ax.set_l(al);
  r.dx = fossil_port_;
  m_.intr(0x14, r);
  return r;
}

bool FossilDriver::Present() {
  Regs r;
  r.ax.set_h(kInitialise);
  r.dx = kNoPort;
  m_.intr(0x14, r);
  return r.ax == kSignature;
}

// Sets up its own registers instead of using Call, because fossil_port_ is not stored until
// PortOpen. Ports count from 1 here and from 0 in the driver, so COM1 goes out as 0.
bool FossilDriver::PortCheck(uint16_t port) {
  Regs r;
  r.ax.set_h(kInitialise);
  r.dx = static_cast<uint16_t>(port - 1);
  m_.intr(0x14, r);
  return r.ax == kSignature;
}

void FossilDriver::PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity,
                            uint8_t stop_bits) {
  fossil_port_ = static_cast<uint16_t>(port - 1);
  Call(kSetLine, FossilLineByte(speed, data_bits, parity, stop_bits));
}

void FossilDriver::PortSend(std::string_view bytes) {
  for (const char c : bytes) Call(kTransmit, static_cast<uint8_t>(c));
}

bool FossilDriver::PortCharReady() {
  return (Call(kStatus).ax.h() & kDataWaiting) != 0;
}

// The FOSSIL receive call waits until a character arrives; ask PortCharReady first where the
// program must not stall.
uint8_t FossilDriver::PortReadChar() {
  return Call(kReceive).ax.l();
}

bool FossilDriver::PortCarrier() {
  return (Call(kStatus).ax.l() & kCarrierDetect) != 0;
}

void FossilDriver::PortPurgeInput() {
  Call(kPurgeInput);
}

void FossilDriver::SetDtr(bool raised) {
  Call(kDtr, raised ? 1 : 0);
}

void FossilDriver::PortHangUp() {
  SetDtr(false);
  crt_.Delay(150);
  SetDtr(true);
  crt_.Delay(1000);
  // A modem that kept the line on a DTR drop is told to hang up.
  if (PortCarrier()) {
    PortSend("+++");
    // A modem takes "+++" as its escape only with silence on both sides. The pause after raising
    // DTR gives the silence before it, this one the silence after, and then ATH is read as a
    // command.
    crt_.Delay(1500);
    PortSend("ATH\r");
  }
}

}  // namespace comm
