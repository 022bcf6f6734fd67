#pragma once
// The sysop's DOS shell key: the caller is asked to wait, the local screen is saved and given
// to the command interpreter, and afterwards both screens are put back.

namespace console {
class ConsoleFacility;
class DosCalls;
class Screen;
class Utilities;
}  // namespace console
namespace term {
class DisplayFile;
class DoorOutput;
struct TerminalSettings;
}  // namespace term

namespace door {

class DosShell {
 public:
  DosShell(console::ConsoleFacility& crt, console::Screen& screen, console::DosCalls& dos,
           console::Utilities& util, term::DoorOutput& out, term::TerminalSettings& terminal,
           term::DisplayFile& display);

  // The hot-key handler: returns to the wait for a key that ran it.
  void ShellToDos();

 private:
  console::ConsoleFacility& crt_;
  console::Screen& screen_;
  console::DosCalls& dos_;
  console::Utilities& util_;
  term::DoorOutput& out_;
  term::TerminalSettings& terminal_;
  term::DisplayFile& display_;
};

}  // namespace door
