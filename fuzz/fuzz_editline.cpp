// The line editor fed any keys from the caller, with any field settings: no crash, no access
// out of bounds, results within the field, and the output's code state consistent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "door/modules.h"
#include "machine/host/scripted_line.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_editor.h"
#include "testing/test_machine.h"

namespace {

machine::MachineConfig WithFossil() {
  machine::MachineConfig config = machine::rig::default_test_config();
  config.fossil_resident = true;
  return config;
}

// One machine with the caller on a FOSSIL-driven COM1 and one set of the door's modules,
// kept for the whole run: building them per input costs far more than the input. Each input
// has an editor, input and output of its own, so no state of one carries into the next.
struct Rig {
  machine::host::ScriptedLine* line = nullptr;
  machine::rig::TestMachine t{WithFossil(), Lines()};
  door::Modules d{t.m()};

  Rig() {
    t.run([&] {
      d.crt.Start();
      d.screen.ScreenInit();
      d.port.PortInit();
      d.run.terminal.LocalMode = false;
      d.run.caller.ComPort = 1;
      d.run.caller.Baud = 2400;
      d.caller_port.OpenCallerPort(d.run.caller);
    });
  }

  std::array<std::unique_ptr<machine::LineDevice>, 4> Lines() {
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    auto owned = std::make_unique<machine::host::ScriptedLine>();
    line = owned.get();
    lines[0] = std::move(owned);
    return lines;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static Rig rig;
  const uint8_t flags = data[0];
  const uint8_t max_length = data[1];
  const uint8_t fill = data[2];
  const size_t preset_length = data[3] % 8;
  if (size < 4 + preset_length) return 0;
  const std::string preset(reinterpret_cast<const char*>(data + 4), preset_length);
  const std::string keys(reinterpret_cast<const char*>(data + 4 + preset_length),
                         size - 4 - preset_length);

  door::Modules& d = rig.d;
  term::DoorOutput out(d.crt, d.screen, d.dos, d.port, d.caller_port, d.run.terminal);
  term::DoorInput in(d.crt, d.time, d.port, d.caller_port, d.run.terminal);
  term::LineEditor editor(in, out, d.util);
  // A sequence lead may take up to two of the closing carriage returns.
  rig.line->add_bytes(rig.t.m().now(), keys + "\r\r\r");
  rig.t.run([&] {
    d.time.SetDeadline(24 * 3600);
    d.crt.SetTextAttr(0x07);
    d.crt.ClearWindow();
    d.run.terminal.Emulation = static_cast<caller::EmulationKind>(flags & 0x03);
    editor.EditorWordWrap = (flags & 0x04) != 0;
    editor.EditorNewLine = (flags & 0x08) != 0;
    editor.EditorFillChar = fill;
    // The caller's keys have all been read: the input is over.
    in.IdleProc = [&] {
      if (rig.line->bytes_left() == 0) rig.t.m().halt(0);
    };
    // Line after line; a zero-length field with word wrap takes no key, so the count is bounded.
    for (int lines = 0; lines < 300; ++lines) {
      const std::string result =
          editor.EditLine(max_length, (flags & 0x10) != 0, (flags & 0x20) != 0, (flags & 0x40) != 0,
                          (flags & 0x80) != 0, preset);
      if (result.size() > max_length) __builtin_trap();
      if (in.PendingInput.size() > term::DoorInput::kPendingLimit) __builtin_trap();
      if (out.InCode() != !out.Codes().Buffer().empty()) __builtin_trap();
    }
    // Whatever the caller sent beyond the last line is dropped before the next input.
    while (rig.line->bytes_left() > 0 || d.port.PortCharReady()) (void)d.port.PortReadChar();
  });
  rig.line->clear_records();
  return 0;
}
