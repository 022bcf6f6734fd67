// The machine with the sysop's terminal: a test pattern drawn in video memory, then every key
// read through int 16h shown as its key word, until Esc is pressed twice in a row.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "machine/bios/video.h"
#include "machine/host/terminal_console.h"
#include "machine/machine.h"
#include "machine/scan_codes.h"

namespace {

using machine::FarPtr;
using machine::Machine;
using machine::Regs;

constexpr int kLogTop = 12;  // rows of the key log, from 0
constexpr int kLogBottom = 22;

void put(Machine& m, int column, int row, uint8_t ch, uint8_t attr) {
  const FarPtr cell = m.video().video_memory().plus(static_cast<uint16_t>((row * 80 + column) * 2));
  m.mem().write16(cell, static_cast<uint16_t>((attr << 8) | ch));
}

void put_text(Machine& m, int column, int row, std::string_view text, uint8_t attr) {
  for (const char c : text) put(m, column++, row, static_cast<uint8_t>(c), attr);
}

void draw_pattern(Machine& m) {
  put_text(m, 0, 0, "Natterby machine demo", 0x0F);
  // Box and shade glyphs, then accented letters and symbols, in code page 437.
  const uint8_t glyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0x20, 0xC9, 0xCD, 0xCD, 0xBB, 0x20,
                            0xBA, 0x20, 0xBA, 0x20, 0xC8, 0xCD, 0xBC, 0x20, 0xDA, 0xC4,
                            0xBF, 0x20, 0x82, 0x85, 0x87, 0x81, 0x94, 0xA4, 0x9C, 0xE1,
                            0xE3, 0xF8, 0x20, 0x01, 0x02, 0x03, 0x0E, 0x7F};
  int column = 0;
  for (const uint8_t g : glyphs) put(m, column++, 2, g, 0x07);
  // The 16 foregrounds on black, blue, red and grey.
  const uint8_t backgrounds[] = {0x0, 0x1, 0x4, 0x7};
  for (int b = 0; b < 4; ++b) {
    for (int f = 0; f < 16; ++f) {
      const auto attr = static_cast<uint8_t>((backgrounds[b] << 4) | f);
      put(m, f * 3, 4 + b, 'A', attr);
      put(m, f * 3 + 1, 4 + b, static_cast<uint8_t>(f < 10 ? '0' + f : 'A' + f - 10), attr);
    }
  }
  put_text(m, 50, 4, "blink:", 0x07);
  put(m, 57, 4, '*', 0x8E);
  put_text(m, 0, 10, "Press keys to see their key words; Esc twice ends.", 0x0B);
}

// A line in the key log, scrolled up with the BIOS when the log is full.
void log_line(Machine& m, int& row, std::string_view text) {
  Regs r;
  if (row > kLogBottom) {
    r.ax = 0x0601;
    r.bx = 0x0700;
    r.cx = static_cast<uint16_t>(kLogTop << 8);
    r.dx = static_cast<uint16_t>((kLogBottom << 8) | 79);
    m.intr(0x10, r);
    row = kLogBottom;
  }
  r = Regs{};
  r.ax = 0x0200;
  r.dx = static_cast<uint16_t>(row << 8);
  m.intr(0x10, r);
  for (const char c : text) {
    r = Regs{};
    r.ax = static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c));
    m.intr(0x10, r);
  }
  ++row;
}

void demo(Machine& m) {
  draw_pattern(m);
  int row = kLogTop;
  bool last_was_esc = false;
  for (;;) {
    Regs r;
    r.ax = 0x1000;
    m.intr(0x16, r);
    char line[16];
    std::snprintf(line, sizeof line, "key %04X", static_cast<unsigned>(r.ax));
    log_line(m, row, line);
    const bool esc = r.ax == machine::key::kEsc;
    if (esc && last_was_esc) return;
    last_was_esc = esc;
  }
}

}  // namespace

int main() {
  machine::HostBackends host;
  try {
    host.signals = std::make_unique<machine::host::SignalWatcher>(
        machine::host::SignalWatcher::Options{.interrupt_is_break = true});
    host.console = machine::host::make_terminal_console("the machine demo", host.signals.get(),
                                                        machine::host::KeyReading::OnRequest);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "machine_demo: %s\n", e.what());
    return 1;
  }
  Machine m(machine::MachineConfig{}, std::move(host));
  return m.close_host(m.run([&] { demo(m); }));
}
