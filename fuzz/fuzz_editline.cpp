// The line editor fed any keys from the caller, with any field settings: no crash, no access
// out of bounds, results within the field, and the output's code state consistent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "caller/caller_record.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/screen.h"
#include "console/utilities.h"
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

// One machine with the caller on a FOSSIL-driven COM1, kept for the whole run: building one
// per input costs far more than the input.
struct Rig {
  machine::host::ScriptedLine* line = nullptr;
  machine::rig::TestMachine t{WithFossil(), Lines()};
  console::ConsoleFacility crt{t.m()};
  console::DosCalls dos{t.m()};
  console::Utilities util{dos, crt};
  console::Screen screen{crt, util};
  caller::TimeKeeping time{t.m()};
  term::TerminalSettings settings;
  comm::PortLayer port{t.m(), crt};
  comm::CallerPort caller_port{t.m(), crt, time, port, settings};

  Rig() {
    t.run([&] {
      crt.Start();
      screen.ScreenInit();
      port.PortInit();
      settings.LocalMode = false;
      caller::CallerRecord record;
      record.ComPort = 1;
      record.Baud = 2400;
      caller_port.OpenCallerPort(record);
    });
  }

  std::array<std::unique_ptr<machine::host::LineDevice>, 4> Lines() {
    std::array<std::unique_ptr<machine::host::LineDevice>, 4> lines;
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

  term::DoorOutput out(rig.crt, rig.screen, rig.dos, rig.port, rig.caller_port, rig.settings);
  term::DoorInput in(rig.crt, rig.time, rig.port, rig.caller_port, rig.settings);
  term::LineEditor editor(in, out, rig.util);
  // A sequence lead may take up to two of the closing carriage returns.
  rig.line->add_bytes(rig.t.m().now(), keys + "\r\r\r");
  rig.t.run([&] {
    rig.time.SetDeadline(24 * 3600);
    rig.crt.SetTextAttr(0x07);
    rig.crt.ClearWindow();
    rig.settings.Emulation = flags & 0x03;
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
    while (rig.line->bytes_left() > 0 || rig.port.PortCharReady()) (void)rig.port.PortReadChar();
  });
  rig.line->clear_records();
  return 0;
}
