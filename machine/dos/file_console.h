#pragma once
// The device behind DOS's CON: teletype output on the screen and keys from the keyboard.

#include <cstdint>
#include <memory>

namespace machine {
class Machine;
}

namespace machine::dos {

class ConDevice {
 public:
  virtual ~ConDevice() = default;
  // One byte of output, as DOS writes it to the screen.
  virtual void put(uint8_t ch) = 0;
  // The next key word (scan code high, character low), waiting for one.
  virtual uint16_t get_key() = 0;
};

// CON on the machine's video BIOS teletype and BIOS keyboard.
std::unique_ptr<ConDevice> make_machine_con(Machine& m);

}  // namespace machine::dos
