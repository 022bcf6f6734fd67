#pragma once
// The door's modules on a test machine, for the rigs of the tests and fuzz targets. A rig
// derives from ModulesRig, so that the rig's machine (and the folder its drive C: maps to,
// when it has one) is made before the modules built on it and outlives them.

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "door/modules.h"
#include "machine/host/scripted_line.h"
#include "testing/temp_folder.h"
#include "testing/test_machine.h"

namespace door::rig {

using machine::rig::TempFolder;

// A test machine whose COM port line_port (1 to 4; 0 for none) has a scripted caller's line.
class RigMachine {
 public:
  machine::rig::TestMachine& t() { return t_; }

 protected:
  RigMachine(machine::MachineConfig config, int line_port)
      : t_(std::move(config), Lines(line_port, line_)) {}

  machine::host::ScriptedLine* line_ = nullptr;  // none without a line
  machine::rig::TestMachine t_;

 private:
  static std::array<std::unique_ptr<machine::LineDevice>, 4> Lines(
      int line_port, machine::host::ScriptedLine*& line) {
    std::array<std::unique_ptr<machine::LineDevice>, 4> lines;
    if (line_port >= 1 && line_port <= 4) {
      auto scripted = std::make_unique<machine::host::ScriptedLine>();
      line = scripted.get();
      lines.at(static_cast<std::size_t>(line_port - 1)) = std::move(scripted);
    }
    return lines;
  }
};

// The machine, then the door's modules on it.
class ModulesRig : public RigMachine, public Modules {
 protected:
  ModulesRig(machine::MachineConfig config, int line_port)
      : RigMachine(std::move(config), line_port), Modules(t_.m()) {}

 public:
  // The whole machine under the modules, which have only its Pc.
  [[nodiscard]] machine::Machine& machine() { return t_.m(); }
};

}  // namespace door::rig
