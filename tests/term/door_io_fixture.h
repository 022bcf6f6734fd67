#pragma once
// A door's terminal modules on a test machine, as the door wires them. The caller is either
// on a FOSSIL-driven COM1 with a scripted line (every byte the caller receives is recorded)
// or behind a recording driver that keeps each PortSend call apart.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "caller/caller_record.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_driver.h"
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

class DoorIo {
 public:
  explicit DoorIo(CallerOn on = CallerOn::Recorder)
      : t_(DoorConfig(on), Lines(on)),
        crt(t_.m()),
        dos(t_.m()),
        util(dos, crt),
        screen(crt, util),
        time(t_.m()),
        port(t_.m(), crt),
        caller_port(t_.m(), crt, time, port, settings),
        out(crt, screen, dos, port, caller_port, settings),
        in(crt, time, port, caller_port, settings),
        editor(in, out, util) {}

  machine::rig::TestMachine& t() { return t_; }
  machine::host::ScriptedLine& line() { return *line_; }

  // Starts the modules as the door does, with a remote caller on COM1 in the given emulation,
  // then runs body; gives the exit code.
  int Run(uint8_t emulation, const std::function<void()>& body, bool remote = true) {
    return t_.run([&] {
      crt.Start();
      screen.ScreenInit();
      port.SetUartDriver(driver);
      port.PortInit();
      in.PendingInput.clear();
      time.ReadClock();
      time.SetDeadline(3600);
      settings.LocalMode = !remote;
      caller::CallerRecord record;
      record.ComPort = 1;
      record.Baud = 19200;
      caller_port.OpenCallerPort(record);
      settings.Emulation = emulation;
      crt.SetTextAttr(0x07);
      out.LastSentAttr = 0x07;
      driver.sends.clear();
      driver.carrier_checks_at.clear();
      body();
    });
  }

  std::string Sent() const { return line_ != nullptr ? line_->sent_text() : std::string(); }

 private:
  std::array<std::unique_ptr<machine::host::LineDevice>, 4> Lines(CallerOn on) {
    std::array<std::unique_ptr<machine::host::LineDevice>, 4> lines;
    if (on == CallerOn::FossilLine) {
      auto line = std::make_unique<machine::host::ScriptedLine>();
      line_ = line.get();
      lines[0] = std::move(line);
    }
    return lines;
  }

  machine::host::ScriptedLine* line_ = nullptr;
  machine::rig::TestMachine t_;

 public:
  console::ConsoleFacility crt;
  console::DosCalls dos;
  console::Utilities util;
  console::Screen screen;
  caller::TimeKeeping time;
  TerminalSettings settings;
  RecordingDriver driver;
  comm::PortLayer port;
  comm::CallerPort caller_port;
  DoorOutput out;
  DoorInput in;
  LineEditor editor;
};

}  // namespace term::rig
