#pragma once
// What a test may want to see of a run: port writes, interrupt calls and their registers, and
// the programs DOS was asked to run and the files it was asked to delete.

#include <cstdint>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "machine/regs.h"

namespace machine {

struct PortWrite {
  Micros at{0};
  uint16_t port = 0;
  uint8_t value = 0;
};

struct InterruptCall {
  Micros at{0};
  uint8_t vector = 0;
  Regs in;
  Regs out;
};

// An exec (path and command tail as the program gave them) or a delete (path), whether or
// not DOS could carry it out.
struct DosAction {
  enum class Kind { Exec, Delete };
  Kind kind = Kind::Exec;
  std::string path;
  std::string tail;
};

struct Trace {
  bool enabled = false;  // port writes and interrupt calls
  std::vector<PortWrite> port_writes;
  std::vector<InterruptCall> interrupt_calls;
  bool dos_actions_enabled = false;
  std::vector<DosAction> dos_actions;

  void clear() {
    port_writes.clear();
    interrupt_calls.clear();
    dos_actions.clear();
  }
  void note(DosAction::Kind kind, const std::string& path, const std::string& tail = {}) {
    if (dos_actions_enabled) dos_actions.push_back(DosAction{kind, path, tail});
  }
};

}  // namespace machine
