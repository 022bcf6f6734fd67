#pragma once
// The door's modules on a test machine, for its terminal modules' tests. The caller is either
// on a FOSSIL-driven COM1 with a scripted line (every byte the caller receives is recorded)
// or behind a recording driver that keeps each PortSend call apart.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/port_driver.h"
#include "machine/host/scripted_line.h"
#include "testing/modules_rig.h"
#include "testing/test_machine.h"

namespace term::rig {

// A caller's port that keeps every PortSend call as one string.
class RecordingDriver final : public comm::PortDriver {
 public:
  bool PortCheck(uint16_t) override { return true; }
  void PortOpen(uint8_t, uint32_t, uint8_t, char, uint8_t) override {}
  void PortSend(std::string_view bytes) override { sends.emplace_back(bytes); }
  bool PortCharReady() override { return false; }
  uint8_t PortReadChar() override { return 0; }
  bool PortCarrier() override {
    carrier_checks_at.push_back(sends.size());
    return carrier;
  }
  void PortPurgeInput() override {}
  void PortHangUp() override {}

  std::vector<std::string> sends;
  bool carrier = true;
  std::vector<std::size_t> carrier_checks_at;  // number of sends made before each check
};

enum class CallerOn { Recorder, FossilLine };

inline machine::MachineConfig DoorConfig(CallerOn on) {
  machine::MachineConfig config = machine::rig::default_test_config();
  config.fossil_resident = on == CallerOn::FossilLine;
  return config;
}

class DoorIo : public door::rig::ModulesRig {
 public:
  explicit DoorIo(CallerOn on = CallerOn::Recorder)
      : ModulesRig(DoorConfig(on), on == CallerOn::FossilLine ? 1 : 0) {}

  machine::host::ScriptedLine& line() { return *line_; }

  // Starts the modules as the door does, with a remote caller on COM1 in the given emulation,
  // then runs body; gives the exit code.
  int Run(caller::EmulationKind emulation, const std::function<void()>& body, bool remote = true) {
    return t_.run([&] {
      crt.Start();
      screen.ScreenInit();
      port.SetUartDriver(driver);
      port.PortInit();
      in.PendingInput.clear();
      time.ReadClock();
      time.SetDeadline(3600);
      run.terminal.LocalMode = !remote;
      run.caller.ComPort = 1;
      run.caller.Baud = 19200;
      caller_port.OpenCallerPort(run.caller);
      run.terminal.Emulation = emulation;
      crt.SetTextAttr(0x07);
      out.LastSentAttr = 0x07;
      driver.sends.clear();
      driver.carrier_checks_at.clear();
      body();
    });
  }

  std::string Sent() const { return line_ != nullptr ? line_->sent_text() : std::string(); }

  RecordingDriver driver;
};

}  // namespace term::rig
