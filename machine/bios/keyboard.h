#pragma once
// The BIOS keyboard: the 16-slot ring in the BIOS data area with its head and tail words,
// filled from the host console, the shift flags and Ctrl-Break.
//
// The ring runs from the word at 0040:0080 to the one at 0040:0082 (001Eh-003Eh); head == tail
// means empty, and one slot always stays free, so it holds 15 keys.

#include <cstdint>
#include <optional>

namespace machine {
class Machine;
}

namespace machine::bios {

class Keyboard {
 public:
  explicit Keyboard(Machine& m);

  // Takes the keys the sysop has pressed from the host console's queue into the ring (the
  // machine has the console read its terminal). Keys the ring
  // has no room for wait in the console until the program reads some (a paste loses nothing);
  // Ctrl-Break and the machine's priority keys are taken ahead of keys waiting before them;
  // Ctrl-Break empties the ring, sets bit 7 of 0040:0071, calls int 1Bh and leaves key word
  // 0000h.
  void pump();
  [[nodiscard]] bool full() const;
  // The program tests or reads the keyboard: from the first time on, the host console hands
  // over what the sysop types (before, it is left for the next program).
  void want_keys();
  // The program tests or reads the keyboard now: with nothing in the ring, the console is
  // asked for one key (a terminal is read only so, key by key).
  void ask();
  // Puts a key word (scan code high, character low) at the ring's tail; false when full.
  bool push(uint16_t code);
  // Puts a priority key ahead of the keys in the ring, behind other priority keys; the ring
  // must have room.
  void push_ahead(uint16_t code);
  [[nodiscard]] std::optional<uint16_t> peek() const;
  std::optional<uint16_t> pop();
  // Head = tail = start of the ring.
  void flush();

 private:
  [[nodiscard]] uint16_t next_slot(uint16_t offset) const;
  void ctrl_break();

  Machine& m_;
  bool pumping_ = false;  // int 1Bh runs from inside pump(); keys wait until it returns
  bool keys_wanted_ = false;
};

// int 16h and the default int 1Bh.
void install_keyboard_services(Machine& m);

}  // namespace machine::bios
