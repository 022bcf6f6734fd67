#include "machine/bios/keyboard.h"

#include "machine/bios_data_area.h"
#include "machine/machine.h"

namespace machine::bios {

Keyboard::Keyboard(Machine& m) : m_(m) {
  Memory& mem = m_.mem();
  mem.write16(bda::at(bda::kKbdHead), bda::kKbdBuffer);
  mem.write16(bda::at(bda::kKbdTail), bda::kKbdBuffer);
  mem.write16(bda::at(bda::kKbdBufStart), bda::kKbdBuffer);
  mem.write16(bda::at(bda::kKbdBufEndPtr), bda::kKbdBufferEnd);
}

void Keyboard::pump() {}
bool Keyboard::push(uint16_t /*code*/) { return false; }
std::optional<uint16_t> Keyboard::peek() const { return std::nullopt; }
std::optional<uint16_t> Keyboard::pop() { return std::nullopt; }

void install_keyboard_services(Machine& /*m*/) {}

}  // namespace machine::bios
