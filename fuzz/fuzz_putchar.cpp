// PutChar fed any bytes, in any emulation, with the caller local or remote: no crash, no
// access out of bounds, and the code state consistent after every byte.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "caller/terminal_settings.h"
#include "comm/port_driver.h"
#include "door/modules.h"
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

// One machine and one set of the door's modules for the whole run: building them per input
// costs far more than the input. Each input has a door output of its own, so that a code one
// input leaves open does not run on into the next.
struct Rig {
  SinkDriver sink;
  machine::rig::TestMachine t;
  door::Modules d{t.m()};

  Rig() {
    t.run([&] {
      d.crt.Start();
      d.screen.ScreenInit();
      d.port.SetUartDriver(sink);
      d.port.PortInit();
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Rig rig;
  door::Modules& d = rig.d;
  const uint8_t mode = data[0];
  caller::TerminalSettings& settings = d.run.terminal;
  settings = {};
  term::DoorOutput out(d.crt, d.screen, d.dos, d.port, d.caller_port, settings);
  rig.t.run([&] {
    runtime::ConsoleFacility& crt = d.crt;
    crt.SetWindow(1, 1, crt.ScreenWidth(), crt.ScreenHeight());
    crt.SetTextAttr(0x07);
    crt.ClearWindow();
    settings.Emulation = static_cast<caller::EmulationKind>(mode & 0x03);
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
