#pragma once
// The caller's port through the door's own 8250 driver, for when no FOSSIL is resident.
// Reception is interrupt-driven into a ring; sending polls the line status. One port, COM1 to
// COM4, at the base address the BIOS lists, on IRQ4 (COM1, COM3) or IRQ3 (COM2, COM4).
//
// The ring is shared with the interrupt handler without locks: only the handler advances the
// write index, only the main line the read index, each with one store of a wrapped value.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "comm/port_driver.h"
#include "machine/far_ptr.h"

namespace machine {
class Pc;
}
namespace runtime {
class ConsoleFacility;
class DosCalls;
}  // namespace runtime

namespace comm {

class UartDriver final : public PortDriver {
 public:
  // 2048 bytes held; one slot always stays free so that full and empty differ.
  static constexpr uint16_t kRingSize = 2049;

  UartDriver(machine::Pc& m, runtime::DosCalls& dos, runtime::ConsoleFacility& crt);

  // Takes the port bases from the BIOS data area and puts the exit step at the head of the
  // exit chain. Runs once, after the screen module's start-up.
  void StartUp();

  bool PortCheck(uint16_t port) override;
  // Programs the UART and starts reception; a second open is ignored.
  void PortOpen(uint8_t port, uint32_t speed, uint8_t data_bits, char parity,
                uint8_t stop_bits) override;
  // A byte that finds the transmitter busy for 1000 status reads is dropped.
  void PortSend(std::string_view bytes) override;
  bool PortCharReady() override { return read_ != write_; }
  // Waits for a byte without limit; callers test for one first.
  uint8_t PortReadChar() override;
  bool PortCarrier() override;
  void PortPurgeInput() override { write_ = read_; }
  void PortHangUp() override;

  void RaiseDtr() { SetDtr(true); }
  void LowerDtr() { SetDtr(false); }

  [[nodiscard]] bool IsOpen() const { return base_ != 0; }

 private:
  void ReceiveInterrupt();
  void ExitStep();
  // Reads the UART's pending interrupt sources away until it reports none.
  void Drain();
  void SetDtr(bool raised);
  [[nodiscard]] uint8_t In(uint16_t reg);
  void Out(uint16_t reg, uint8_t value);
  [[nodiscard]] uint16_t Next(uint16_t index) const {
    return index == end_ ? uint16_t{0} : static_cast<uint16_t>(index + 1);
  }

  machine::Pc& m_;
  runtime::DosCalls& dos_;
  runtime::ConsoleFacility& crt_;

  std::array<uint16_t, 4> bases_{};  // COM1..COM4 as the BIOS listed them; 0 = absent
  uint8_t port_ = 0;
  uint16_t base_ = 0;  // 0 while no port is open
  machine::FarPtr saved_vector_{};

  // Made when a port is opened: a run on the FOSSIL or a local run never writes it.
  std::unique_ptr<std::array<uint8_t, kRingSize>> ring_;
  uint16_t read_ = 0;   // next byte for the main line
  uint16_t write_ = 0;  // next free slot
  uint16_t end_ = kRingSize - 1;
};

}  // namespace comm
