#include "machine/bios/fossil.h"

#include <array>
#include <memory>

#include "machine/devices/uart8250.h"
#include "machine/machine.h"

namespace machine::bios {
namespace {

constexpr uint16_t kSignature = 0x1954;
constexpr uint16_t kRevisionAndTop = 0x051B;  // revision 5, highest function 1Bh
constexpr uint16_t kNoPort = 0x00FF;
constexpr uint32_t kStatusQueryKey = 0x14000000U;

namespace status {
constexpr uint8_t kDataWaiting = 0x01;    // AH
constexpr uint8_t kRoomToSend = 0x20;     // AH
constexpr uint8_t kNothingToSend = 0x40;  // AH
constexpr uint8_t kAlwaysSet = 0x08;      // AL
constexpr uint8_t kCts = 0x10;
constexpr uint8_t kDsr = 0x20;
constexpr uint8_t kRi = 0x40;
constexpr uint8_t kDcd = 0x80;
}  // namespace status

enum class Function : uint8_t {
  SetLine = 0x00,
  Transmit = 0x01,
  Receive = 0x02,
  Status = 0x03,
  Activate = 0x04,
  Deactivate = 0x05,
  SetDtr = 0x06,
  FlushOutput = 0x08,
  PurgeOutput = 0x09,
  PurgeInput = 0x0A,
};

constexpr std::array<uint32_t, 8> kSpeeds{19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

class Fossil {
 public:
  explicit Fossil(Machine& m) : m_(m) {
    for (int i = 0; i < 4; ++i) m_.uart(i).claim_for_driver();
  }

  void service(Regs& r);

 private:
  [[nodiscard]] bool present(uint16_t port) const {
    return port < 4 && m_.config().com_present.at(port);
  }
  [[nodiscard]] uint16_t status_word(int port);
  // The line's modem status, asked again only once the machine has looked at the host since.
  [[nodiscard]] ModemStatus line_status(int port, LineDevice& line);
  void receive(int port, Regs& r);

  struct SeenStatus {
    const LineDevice* line = nullptr;
    uint64_t look = 0;
    ModemStatus status;
  };
  Machine& m_;
  std::array<SeenStatus, 4> seen_{};
};

ModemStatus Fossil::line_status(int port, LineDevice& line) {
  SeenStatus& seen = seen_.at(static_cast<std::size_t>(port));
  if (seen.line != &line || seen.look != m_.host_looks()) {
    seen = SeenStatus{&line, m_.host_looks(), line.status()};
  }
  return seen.status;
}

uint16_t Fossil::status_word(int port) {
  devices::Uart8250& uart = m_.uart(port);
  LineDevice* line = uart.line();
  uint8_t ah = status::kRoomToSend | status::kNothingToSend;
  if (!uart.host_queue().empty()) ah |= status::kDataWaiting;
  uint8_t al = status::kAlwaysSet;
  if (line != nullptr) {
    const ModemStatus s = line_status(port, *line);
    if (s.cts) al |= status::kCts;
    if (s.dsr) al |= status::kDsr;
    if (s.ri) al |= status::kRi;
    if (s.dcd) al |= status::kDcd;
  }
  return static_cast<uint16_t>((ah << 8) | al);
}

void Fossil::receive(int port, Regs& r) {
  devices::Uart8250& uart = m_.uart(port);
  auto& queue = uart.host_queue();
  while (queue.empty()) {
    // A virtual machine whose script brings nothing more would wait for ever.
    LineDevice* line = uart.line();
    if (m_.clock().is_virtual() && (line == nullptr || !line->next_event())) {
      throw ScriptExhausted{};
    }
    m_.wait_for_change();
    m_.enter();  // takes what the line brought into the queue
  }
  r.ax.set_l(queue.front());
  r.ax.set_h(0);
  queue.pop_front();
}

void Fossil::service(Regs& r) {
  const auto function = static_cast<Function>(r.ax.h());
  const uint16_t port = r.dx;
  if (function == Function::Activate && port == kNoPort) {
    r.ax = kSignature;
    r.bx = kRevisionAndTop;
    return;
  }
  if (!present(port)) return;
  LineDevice* line = m_.uart(port).line();
  // What the program does to the line may change its status at once.
  if (function != Function::Transmit && function != Function::Status) seen_.at(port) = {};
  switch (function) {
    case Function::SetLine:
      if (line != nullptr) line->configure(decode_fossil_line_byte(r.ax.l()));
      r.ax = status_word(port);
      break;
    case Function::Transmit:
      // Transmit with wait: a caller who takes nothing holds the program here.
      if (line != nullptr) {
        if (!line->has_room()) m_.hold_for_room(*line);
        line->write(r.ax.l());
      }
      m_.note_activity();
      r.ax = status_word(port);
      break;
    case Function::Receive:
      receive(port, r);
      m_.note_activity();
      break;
    case Function::Status:
      r.ax = status_word(port);
      m_.note_query(kStatusQueryKey | port, r.ax);
      break;
    case Function::Activate:
      if (line != nullptr) {
        line->set_dtr(true);
        line->set_rts(true);
      }
      r.ax = kSignature;
      r.bx = kRevisionAndTop;
      break;
    case Function::Deactivate:
      // The port keeps its line and DTR: a BBS after the door still has its caller.
      break;
    case Function::SetDtr:
      if (line != nullptr) line->set_dtr(r.ax.l() != 0);
      break;
    case Function::FlushOutput:
    case Function::PurgeOutput:
      // Output is already with the line, which delivers all of it.
      break;
    case Function::PurgeInput:
      m_.uart(port).host_queue().clear();
      break;
  }
}

}  // namespace

LineSettings decode_fossil_line_byte(uint8_t line_byte) {
  LineSettings s;
  s.bits_per_second = kSpeeds.at(line_byte >> 5);
  switch ((line_byte >> 3) & 0x03) {
    case 0b01:
      s.parity = 'O';
      break;
    case 0b11:
      s.parity = 'E';
      break;
    default:
      s.parity = 'N';
      break;
  }
  s.stop_bits = (line_byte & 0x04) != 0 ? 2 : 1;
  s.data_bits = static_cast<uint8_t>(5 + (line_byte & 0x03));
  return s;
}

void install_fossil(Machine& m) {
  auto fossil = std::make_shared<Fossil>(m);
  m.install_service(0x14, [fossil](Regs& r) { fossil->service(r); });
}

}  // namespace machine::bios
