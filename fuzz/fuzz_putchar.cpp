// PutChar fed any bytes, in any emulation, with the caller local or remote: no crash, no
// access out of bounds, and the code state consistent after every byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_driver.h"
#include "comm/port_layer.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/screen.h"
#include "console/utilities.h"
#include "term/door_output.h"
#include "testing/test_machine.h"

namespace {

class SinkDriver final : public comm::PortDriver {
 public:
  bool PortCheck(uint16_t) override { return true; }
  void PortOpen(uint8_t, uint32_t, uint8_t, char, uint8_t) override {}
  void PortSend(std::string_view bytes) override {
    // A code the caller receives fits one length-prefixed string and its colour sequence.
    if (bytes.size() > 255 + 16) __builtin_trap();
  }
  bool PortCharReady() override { return false; }
  uint8_t PortReadChar() override { return 0; }
  bool PortCarrier() override { return true; }
  void PortPurgeInput() override {}
  void PortHangUp() override {}
};

void CheckCodeState(const term::DoorOutput& out) {
  const term::CodeReader& codes = out.Codes();
  const auto& buffer = codes.Buffer();
  if (!codes.InCode()) {
    if (!buffer.empty()) __builtin_trap();
    return;
  }
  if (buffer.empty() || buffer.size() > term::CodeReader::kBufferSize) __builtin_trap();
  if (!term::CodeReader::IsLead(static_cast<uint8_t>(buffer[0]))) __builtin_trap();
  if (buffer.size() >= 2 && codes.Remaining() < 0) __builtin_trap();
}

// One machine for the whole run: building one per input costs far more than the input.
struct Rig {
  machine::rig::TestMachine t;
  console::ConsoleFacility crt{t.m()};
  console::DosCalls dos{t.m()};
  console::Utilities util{dos, crt};
  console::Screen screen{crt, util};
  caller::TimeKeeping time{t.m()};
  SinkDriver sink;

  Rig() {
    t.run([&] {
      crt.Start();
      screen.ScreenInit();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Rig rig;
  const uint8_t mode = data[0];
  term::TerminalSettings settings;
  comm::PortLayer port(rig.t.m(), rig.crt);
  comm::CallerPort caller_port(rig.t.m(), rig.crt, rig.time, port, settings);
  term::DoorOutput out(rig.crt, rig.screen, rig.dos, port, caller_port, settings);
  rig.t.run([&] {
    console::ConsoleFacility& crt = rig.crt;
    port.SetUartDriver(rig.sink);
    port.PortInit();
    crt.SetWindow(1, 1, crt.ScreenWidth(), crt.ScreenHeight());
    crt.SetTextAttr(0x07);
    crt.ClearWindow();
    settings.Emulation = mode & 0x03;
    settings.LocalMode = (mode & 0x04) != 0;
    settings.LocalDisplay = (mode & 0x08) != 0;
    if ((mode & 0x10) != 0) crt.SetWindow(5, 3, 60, 20);
    for (size_t i = 1; i < size; ++i) {
      out.PutChar(data[i]);
      CheckCodeState(out);
    }
  });
  return 0;
}
