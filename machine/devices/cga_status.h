#pragma once
// The colour adapter's status port 3DAh.
//
//   bit 0  display disabled: the beam is not drawing (here: during vertical retrace)
//   bit 3  vertical retrace
//   other bits read 0; writes are ignored
//
// The picture runs at 70 frames a second (a frame every 14285.7 us, as the VGA's 400-line
// text modes do) and each frame begins with a vertical retrace of 1200 us. Horizontal
// retrace is not modelled: bit 0 toggling every scan line would keep a program that waits
// for bit 3 from ever looking idle, so it spins instead of waiting on the host.
//
// The edges are offered to the machine's waits only while a program is watching the port
// (it read it within kWatching); other waits need not wake 140 times a second.

#include <cstdint>

#include "machine/devices/io_device.h"

namespace machine::devices {

class CgaStatus final : public IoDevice {
 public:
  static constexpr uint16_t kPort = 0x3DA;
  static constexpr int64_t kFramesPerSecond = 70;
  static constexpr Micros kRetrace{1200};
  static constexpr Micros kWatching{50'000};

  static constexpr uint8_t kDisplayDisabled = 0x01;
  static constexpr uint8_t kVerticalRetrace = 0x08;

  explicit CgaStatus(Clock& clock);

  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  [[nodiscard]] bool is_status_port(uint16_t /*port*/) const override { return true; }
  [[nodiscard]] std::optional<Micros> next_change() const override;

  // The status byte at machine time t.
  [[nodiscard]] static uint8_t status_at(Micros t);
  // The first time after t at which the status byte changes.
  [[nodiscard]] static Micros next_edge_after(Micros t);

 private:
  Clock& clock_;
  std::optional<Micros> last_read_;
};

}  // namespace machine::devices
