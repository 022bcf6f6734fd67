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

namespace console {
class ConsoleFacility;
class DosCalls;
class HostLink;
class Screen;
class Utilities;
}  // namespace console
namespace term {
class DoorOutput;
struct ScreenBlock;
struct TerminalSettings;
}  // namespace term

namespace door {

class DosShell {
 public:
  // The line shown on the local screen instead, where a program would have no terminal.
  static constexpr const char* kNoTerminal = "No DOS shell here: the sysop has no terminal";

  DosShell(console::ConsoleFacility& crt, console::Screen& screen, console::DosCalls& dos,
           console::Utilities& util, console::HostLink& link, term::DoorOutput& out,
           term::TerminalSettings& terminal);

  // The hot-key handler: returns to the wait for a key that ran it.
  void ShellToDos();

 private:
  // The dump of block in a new file; false when it could not be written whole.
  bool WriteDump(const term::ScreenBlock& block);
  void RemoveDump();
  void ShowNoTerminal();

  console::ConsoleFacility& crt_;
  console::Screen& screen_;
  console::DosCalls& dos_;
  console::Utilities& util_;
  console::HostLink& link_;
  term::DoorOutput& out_;
  term::TerminalSettings& terminal_;
  std::optional<std::string> dump_path_;  // a dump that is on disk
  bool exit_step_installed_ = false;
};

}  // namespace door
