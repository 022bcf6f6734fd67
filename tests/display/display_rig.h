#pragma once
// A door's modules on a test machine with a display viewer built from them, as the door
// wires it; drive C: is a temporary folder that is also the current directory, and the
// caller is on a FOSSIL-driven COM1 with a scripted line in plain ASCII, so what the caller
// receives is the text itself.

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
#include "testing/test_machine.h"

namespace display_test {

constexpr machine::Micros seconds(double s) {
  return machine::Micros{static_cast<int64_t>(s * 1'000'000)};
}

class TempFolder {
 public:
  TempFolder() {
    std::string name =
        (std::filesystem::temp_directory_path() / "natterby-display-XXXXXX").string();
    path_ = mkdtemp(name.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RigOptions {
  bool remote = true;
  std::vector<std::string> environment;
};

class DisplayRig {
 public:
  explicit DisplayRig(RigOptions options = {})
      : options_(std::move(options)),
        t(Config(), Lines()),
        d(t.m()),
        display(d.crt, d.screen, d.dos, d.util, d.port, d.out, d.in, d.editor, d.caller, d.time,
                d.PageLength, d.RandomSeed) {}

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
      d.caller.UserName = "Ann Lee";
      d.caller.ComPort = 1;
      d.caller.Baud = 2400;
      d.time.SetDeadline(3600);
      d.terminal.LocalMode = !options_.remote;
      d.caller_port.OpenCallerPort(d.caller);
      d.terminal.Emulation = term::EmuAscii;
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
  std::array<std::unique_ptr<machine::host::LineDevice>, 4> Lines() {
    std::array<std::unique_ptr<machine::host::LineDevice>, 4> lines;
    auto line = std::make_unique<machine::host::ScriptedLine>();
    caller_line = line.get();
    lines[0] = std::move(line);
    return lines;
  }

  TempFolder folder_;
  RigOptions options_;

 public:
  machine::host::ScriptedLine* caller_line = nullptr;
  machine::rig::TestMachine t;
  door::Door d;
  term::DisplayFile display;
};

}  // namespace display_test
