#pragma once
// The BIOS keyboard: the 16-key ring in the BIOS data area with its head and tail words,
// filled from the host console, and the Ctrl-Break interrupt.

#include <cstdint>
#include <optional>

namespace machine {
class Machine;
}

namespace machine::bios {

class Keyboard {
 public:
  explicit Keyboard(Machine& m);

  // Takes the keys the sysop has pressed from the host console into the ring.
  void pump();
  // Puts a key word (scan code high, character low) at the ring's tail; false when full.
  bool push(uint16_t code);
  [[nodiscard]] std::optional<uint16_t> peek() const;
  std::optional<uint16_t> pop();

 private:
  Machine& m_;
};

// int 16h and the default int 1Bh.
void install_keyboard_services(Machine& m);

}  // namespace machine::bios
