#pragma once
// The door on a test machine, with its display viewer at hand; drive C: is a temporary folder
// that is also the current directory, and the caller is on a FOSSIL-driven COM1 with a
// scripted line in plain ASCII, so what the caller receives is the text itself.

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "machine/host/scripted_line.h"
#include "term/display_file.h"
#include "testing/modules_rig.h"
#include "testing/test_machine.h"

namespace display_test {

constexpr machine::Micros seconds(double s) {
  return machine::Micros{static_cast<int64_t>(s * 1'000'000)};
}

struct RigOptions {
  bool remote = true;
  std::vector<std::string> environment;
};

class DisplayRig {
 public:
  explicit DisplayRig(RigOptions options = {})
      : options_(std::move(options)), t(Config(), Lines()), d(t.m()), display(d.display) {}

  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }

  void WriteFile(const std::string& name, std::string_view bytes) const {
    std::ofstream(root() / name, std::ios::binary) << bytes;
  }
  void WriteScript(const std::string& name, const std::string& text) const {
    WriteFile(name, text);
    namespace fs = std::filesystem;
    fs::permissions(root() / name,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }

  // Starts the modules as the door does, with the caller on the line unless local, then
  // runs body; gives the exit code.
  int Run(const std::function<void()>& body) {
    return t.run([&] {
      d.StartUp();
      d.run.caller.UserName = "Ann Lee";
      d.run.caller.ComPort = 1;
      d.run.caller.Baud = 2400;
      d.time.SetDeadline(3600);
      d.run.terminal.LocalMode = !options_.remote;
      d.caller_port.OpenCallerPort(d.run.caller);
      d.run.terminal.Emulation = caller::EmulationKind::Ascii;
      d.crt.SetTextAttr(0x07);
      d.out.LastSentAttr = 0x07;
      caller_line->clear_records();
      body();
    });
  }

  [[nodiscard]] std::string Sent() const { return caller_line->sent_text(); }

 private:
  machine::MachineConfig Config() const {
    machine::MachineConfig c = machine::rig::default_test_config();
    c.drives[2] = root().string();
    c.start_directory = root().string();
    c.fossil_resident = true;
    c.environment = options_.environment;
    return c;
  }
  std::array<std::unique_ptr<machine::LineDevice>, 4> Lines() {
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    auto line = std::make_unique<machine::host::ScriptedLine>();
    caller_line = line.get();
    lines[0] = std::move(line);
    return lines;
  }

  door::rig::TempFolder folder_{"natterby-display"};
  RigOptions options_;

 public:
  machine::host::ScriptedLine* caller_line = nullptr;
  machine::rig::TestMachine t;
  door::Door d;
  term::DisplayFile& display;  // the door's own
};

}  // namespace display_test
