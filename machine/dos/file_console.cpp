/*
 * Adapts the machine's teletype and keyboard to ConDevice, turning a pop that may find nothing
 * into a blocking read.
 */
#include "machine/dos/file_console.h"

#include "machine/bios/keyboard.h"
#include "machine/bios/video.h"
#include "machine/machine.h"

namespace machine::dos {
namespace {

class MachineCon final : public ConDevice {
 public:
  explicit MachineCon(Machine& m) : m_(m) {}
  void put(uint8_t ch) override { m_.video().write_tty(ch); }
  uint16_t get_key() override {
    for (;;) {
      m_.keyboard().ask();
      if (const auto key = m_.keyboard().pop()) return *key;
      // The wait itself yields no key, so the loop must try pop again.
      m_.wait_for_change();
    }
  }

 private:
  // Not owned: the machine must outlive this device.
  Machine& m_;
};

}  // namespace

std::unique_ptr<ConDevice> make_machine_con(Machine& m) {
  return std::make_unique<MachineCon>(m);
}

}  // namespace machine::dos
