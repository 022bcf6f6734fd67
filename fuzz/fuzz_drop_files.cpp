// A drop file of any bytes, in any of the seven layouts: reading it never crashes or reads out
// of bounds, the run goes on (exit code 0), every text field keeps to 79 characters, and
// DOOR32.SYS leaves a known emulation and comm type and a local run exactly when it says so;
// the line it names is then taken (from a stand-in host that opens nothing real) or refused
// with exit code 1.
//
// Input: the first byte picks the layout, the rest is the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/door.h"
#include "machine/host/scripted_line.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace {

// One folder for the run, removed when the run ends.
const std::filesystem::path& Sandbox() {
  static const machine::rig::TempFolder dir("natterby-fuzz-drop");
  return dir.path();
}

constexpr const char* kSwitches[] = {"/F=", "/D=", "/PCB=", "/TRI=", "/C=", "/G=", "/D32="};

bool Fits(const caller::CallerRecord& r) {
  for (const std::string* s :
       {&r.UserName, &r.Alias, &r.Location, &r.HomePhone, &r.DataPhone, &r.Password}) {
    if (s->size() > caller::kFieldLimit) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const std::size_t layout = data[0] % std::size(kSwitches);
  const bool door32 = layout == std::size(kSwitches) - 1;
  const std::filesystem::path& root = Sandbox();
  // A new file each time: one truncated and written again is written out to the disk at once.
  std::filesystem::remove(root / "DROP.SYS");
  std::ofstream(root / "DROP.SYS", std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));

  machine::MachineConfig config = machine::rig::default_test_config();
  config.drives[2] = root.string();
  config.start_directory = root.string();
  config.arguments = {std::string(kSwitches[layout]) + "C:\\DROP.SYS"};
  machine::rig::TestMachine t(config, {}, [](const machine::LineHandoffRequest&) {
    return std::make_unique<machine::host::ScriptedLine>();
  });
  door::Door d(t.m());
  const int code = t.run([&] {
    d.StartUp();
    d.run.terminal.LocalMode = false;
    d.ExamineArguments();
    if (!Fits(d.run.caller)) std::abort();
    if (!door32) return;
    if (d.run.terminal.Emulation > caller::EmulationKind::AnsiR ||
        d.run.caller.CommType > caller::CommTelnet) {
      std::abort();
    }
    if (d.run.terminal.LocalMode != (d.run.caller.ComPort == 0)) std::abort();
    d.TakeHandedLine();
  });
  // A handed-over line that cannot be taken is the only way out here.
  if (code != 0 && !(door32 && code == 1)) std::abort();
  return 0;
}
