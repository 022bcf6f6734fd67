#include "machine/bios/keyboard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "machine/service_table.h"

namespace machine::bios {
namespace {

constexpr uint16_t kExtendedShiftFlags = 0x0018;  // byte: which shift keys are held down

// What the functions of an 84-key keyboard (00h, 01h) make of a key word: the grey keys' E0h
// becomes 0, and keys that keyboard does not have (scan codes above 84h: F11, F12, Alt and Ctrl
// with the grey keys) are thrown away.
std::optional<uint16_t> as_standard_key(uint16_t code) {
  const auto scan = static_cast<uint8_t>(code >> 8);
  const auto ch = static_cast<uint8_t>(code & 0xFF);
  if (scan == 0) return code;  // a character typed on the keypad with Alt
  if (ch == 0xE0) return static_cast<uint16_t>(scan << 8);
  if (ch == 0 && scan > 0x84) return std::nullopt;
  return code;
}

}  // namespace

Keyboard::Keyboard(Machine& m) : m_(m) {
  Memory& mem = m_.mem();
  mem.write16(bda::at(bda::kKbdBufStart), bda::kKbdBuffer);
  mem.write16(bda::at(bda::kKbdBufEndPtr), bda::kKbdBufferEnd);
  flush();
}

void Keyboard::flush() {
  const uint16_t start = m_.mem().read16(bda::at(bda::kKbdBufStart));
  m_.mem().write16(bda::at(bda::kKbdHead), start);
  m_.mem().write16(bda::at(bda::kKbdTail), start);
}

uint16_t Keyboard::next_slot(uint16_t offset) const {
  const auto next = static_cast<uint16_t>(offset + 2);
  return next >= m_.mem().read16(bda::at(bda::kKbdBufEndPtr))
             ? m_.mem().read16(bda::at(bda::kKbdBufStart))
             : next;
}

bool Keyboard::push(uint16_t code) {
  Memory& mem = m_.mem();
  const uint16_t tail = mem.read16(bda::at(bda::kKbdTail));
  const uint16_t next = next_slot(tail);
  if (next == mem.read16(bda::at(bda::kKbdHead))) return false;
  mem.write16(bda::at(tail), code);
  mem.write16(bda::at(bda::kKbdTail), next);
  return true;
}

void Keyboard::push_ahead(uint16_t code) {
  // Behind the priority keys already there, ahead of the rest.
  std::vector<uint16_t> keys;
  while (const auto k = pop()) keys.push_back(*k);
  const auto first_other =
      std::find_if(keys.begin(), keys.end(), [this](uint16_t k) { return !m_.is_priority_key(k); });
  keys.insert(first_other, code);
  for (const uint16_t k : keys) (void)push(k);
}

std::optional<uint16_t> Keyboard::peek() const {
  const Memory& mem = m_.mem();
  const uint16_t head = mem.read16(bda::at(bda::kKbdHead));
  if (head == mem.read16(bda::at(bda::kKbdTail))) return std::nullopt;
  return mem.read16(bda::at(head));
}

std::optional<uint16_t> Keyboard::pop() {
  const auto code = peek();
  if (code) {
    const uint16_t head = m_.mem().read16(bda::at(bda::kKbdHead));
    m_.mem().write16(bda::at(bda::kKbdHead), next_slot(head));
  }
  return code;
}

void Keyboard::pump() {
  // Called at every look of the machine: most often the console has no key to give.
  if (pumping_ || !m_.console().may_have_keys()) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  } guard{pumping_};
  ConsoleBackend& console = m_.console();
  // Ctrl-Break and the program's priority keys go ahead of keys typed before them.
  while (const auto key = console.take_ahead([this](const KeyEvent& k) {
    return k.kind == KeyEvent::Kind::CtrlBreak || (!full() && m_.is_priority_key(k.code));
  })) {
    if (key->kind == KeyEvent::Kind::CtrlBreak) {
      ctrl_break();
    } else {
      push_ahead(key->code);
    }
  }
  while (!full()) {
    const auto key = console.read_key();
    if (!key) break;
    if (key->kind == KeyEvent::Kind::CtrlBreak) {
      ctrl_break();
    } else {
      push(key->code);
    }
  }
}

void Keyboard::want_keys() {
  if (keys_wanted_) return;
  keys_wanted_ = true;
  m_.console().start_key_input();
  m_.console().take_input();
  pump();  // what was typed ahead is there for this very test
}

void Keyboard::ask() {
  want_keys();
  if (peek()) return;
  m_.console().key_asked();
  pump();
}

bool Keyboard::full() const {
  const Memory& mem = m_.mem();
  return next_slot(mem.read16(bda::at(bda::kKbdTail))) == mem.read16(bda::at(bda::kKbdHead));
}

void Keyboard::ctrl_break() {
  flush();
  const FarPtr flag = bda::at(bda::kBreakFlag);
  m_.mem().write8(flag, static_cast<uint8_t>(m_.mem().read8(flag) | 0x80));
  Regs regs;
  m_.intr(0x1B, regs);
  push(0x0000);
}

namespace {

// The next key a function gives, taking away keys it does not report.
std::optional<uint16_t> next_key(Keyboard& kb, bool enhanced) {
  while (const auto code = kb.peek()) {
    if (enhanced) return code;
    if (const auto standard = as_standard_key(*code)) return standard;
    kb.pop();
  }
  return std::nullopt;
}

// 00h, 10h: waits for a key and takes it.
//   out AX  the key (scan code high, character low)
void read_key(Machine& m, Regs& r, bool enhanced) {
  Keyboard& kb = m.keyboard();
  for (;;) {
    kb.ask();
    if (const auto code = next_key(kb, enhanced)) {
      kb.pop();
      r.ax = *code;
      return;
    }
    // A virtual machine whose key script has ended waits for its lines' scripts only, and
    // ends the run when none has anything more to bring.
    if (m.clock().is_virtual() && !m.console().next_event()) {
      m.wait_until(Micros::max());
    } else {
      m.wait_for_change();
    }
    m.enter();
  }
}
void read_standard_key(Machine& m, Regs& r) {
  read_key(m, r, false);
}
void read_enhanced_key(Machine& m, Regs& r) {
  read_key(m, r, true);
}

// 01h, 11h: whether a key waits, leaving it there.
//   out ZF  set when none
//       AX  the key, when one waits
void test_key(Machine& m, Regs& r, bool enhanced) {
  Keyboard& kb = m.keyboard();
  kb.ask();
  const auto code = next_key(kb, enhanced);
  r.set_zero(!code);
  if (code) r.ax = *code;
  m.note_query(enhanced ? 0x160011U : 0x160001U, code ? *code : 0x10000U);
}
void test_standard_key(Machine& m, Regs& r) {
  test_key(m, r, false);
}
void test_enhanced_key(Machine& m, Regs& r) {
  test_key(m, r, true);
}

// 02h: the shift flags.
//   out AL  the flags at 0040:0017
void shift_flags(Machine& m, Regs& r) {
  r.ax.set_l(m.mem().read8(bda::at(bda::kKbdFlags)));
}

// 12h: the shift flags and which shift keys are down.
//   out AL  the flags at 0040:0017
//       AH  the keys held at 0040:0018
void extended_shift_flags(Machine& m, Regs& r) {
  shift_flags(m, r);
  r.ax.set_h(m.mem().read8(bda::at(kExtendedShiftFlags)));
}

// 03h: the typematic rate; the host's keyboard keeps its own.
void set_typematic_rate(Machine& /*m*/, Regs& /*r*/) {}

// 05h: puts a key in the buffer as if typed.
//   in  CX  the key
//   out AL  0, or 1 when the buffer is full
void store_key(Machine& m, Regs& r) {
  r.ax.set_l(m.keyboard().push(r.cx) ? 0 : 1);
  m.note_activity();
}

constexpr auto kKeyboardFunctions = std::to_array<ServiceFunction<Machine>>({
    {0x00, read_standard_key},
    {0x01, test_standard_key},
    {0x02, shift_flags},
    {0x03, set_typematic_rate},
    {0x05, store_key},
    {0x10, read_enhanced_key},
    {0x11, test_enhanced_key},
    {0x12, extended_shift_flags},
});

}  // namespace

void install_keyboard_services(Machine& m) {
  auto table = std::make_shared<ServiceTable>();
  table->claim_all(m, kKeyboardFunctions);
  m.install_service(0x16, [table](Regs& r) { table->dispatch(r.ax.h(), r); });
  // Ctrl-Break's own vector does nothing until a program takes it.
  m.install_service(0x1B, [](Regs& /*r*/) {});
}

}  // namespace machine::bios
