#pragma once
// The sysop's DOS shell key: the caller is asked to wait, the local screen is saved and given
// to the command interpreter, and afterwards both screens are put back.
//
// The block under the please-wait line is dumped to a fresh file of its own in the current
// folder while the shell runs, and put back from its saved cells afterwards, so nothing a
// caller typed onto the screen is ever read as a display command or code. The dump is removed
// when the shell comes back and on every way out of the door meanwhile.

#include <optional>
#include <string>

namespace runtime {
class ConsoleFacility;
class DosCalls;
class HostLink;
class Screen;
class Utilities;
}  // namespace runtime
namespace term {
class DoorOutput;
struct ScreenBlock;
}  // namespace term
namespace caller {
struct TerminalSettings;
}  // namespace caller

namespace door {

class DosShell {
 public:
  // The line shown on the local screen instead, where a program would have no terminal.
  static constexpr const char* kNoTerminal = "No DOS shell here: the sysop has no terminal";

  DosShell(runtime::ConsoleFacility& crt, runtime::Screen& screen, runtime::DosCalls& dos,
           runtime::Utilities& util, runtime::HostLink& link, term::DoorOutput& out,
           caller::TerminalSettings& terminal);

  // The hot-key handler: returns to the wait for a key that ran it.
  void ShellToDos();

 private:
  // The dump of block in a new file; false when it could not be written whole.
  bool WriteDump(const term::ScreenBlock& block);
  void RemoveDump();
  void ShowNoTerminal();

  runtime::ConsoleFacility& crt_;
  runtime::Screen& screen_;
  runtime::DosCalls& dos_;
  runtime::Utilities& util_;
  runtime::HostLink& link_;
  term::DoorOutput& out_;
  caller::TerminalSettings& terminal_;
  std::optional<std::string> dump_path_;  // a dump that is on disk
  bool exit_step_installed_ = false;
};

}  // namespace door
