#include "door/door.h"

#include "machine/machine.h"

namespace door {

Door::Door(machine::Machine& machine)
    : m(machine),
      crt(machine),
      dos(machine),
      util(dos, crt),
      screen(crt, util),
      time(machine),
      drop_files(dos, util, crt, caller, time, terminal, PageLength) {
  read_drop_file = [this](DropFileKind kind, const std::string& path) {
    switch (kind) {
      case DropFileKind::DoorSys:
        drop_files.ReadDoorSys(path);
        break;
      case DropFileKind::Dorinfo:
        drop_files.ReadDorinfo(path);
        break;
      case DropFileKind::PcbSys:
        drop_files.ReadPcbSys(path);
        break;
      case DropFileKind::TriSys:
        drop_files.ReadTriSys(path);
        break;
      case DropFileKind::CDropFile:
        drop_files.ReadCDropFile(path);
        break;
      case DropFileKind::GDropFile:
        drop_files.ReadGDropFile(path);
        break;
    }
  };
}

int Door::Run() {
  return m.run([this] { Main(); });
}

void Door::StartUp() {
  crt.Start();
  screen.ScreenInit();
  // The door's own start-up step: the clock reading the rest of the door relies on.
  time.ReadClock();
}

void Door::Main() {
  StartUp();
  if (m.arguments().empty()) ShowUsage();
  AutoChat = false;
  terminal.LocalMode = false;
  ExamineArguments();
  if (!terminal.LocalMode) {
    // No serial driver yet: a caller on a port cannot be served.
    crt.SetTextAttr(12);
    crt.WriteLine("Failure turning on comport: " + console::NumText(caller.ComPort));
    m.halt(1);
  }
  saved_idle = nullptr;
  StatusBarShown = true;
  time.SetExitHook([this] { ExitStep(); });
  crt.SetTextAttr(7);
  terminal.Emulation = term::EmuAnsi;
  m.delay_ms(500);
  EndDoor();
}

void Door::ShowUsage() {
  const std::string path = dos.ProgramPath();
  crt.SetTextAttr(7);
  crt.WriteLine("\nUsage: " + path + " /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS");
  crt.WriteLine("       " + path + " /S=PAGE.SND /D=C:\\PATH\\DORINFO1.DEF");
  crt.WriteLine();
  crt.WriteLine();
  crt.SetTextAttr(14);
  crt.WriteLine("\nIf your BBS can not generate a drop file use:");
  crt.SetTextAttr(7);
  for (const char* line : {"/L          - Force local", "/P=port     - Users comm port",
                           "/B=Baudrate - Users baud rate", "/N=Node     - Users current node",
                           "/V=Access   - Users access level", "/U=Username - Users realname",
                           "/A=Alias    - Alias", "/T=100      - Timeleft"}) {
    crt.WriteLine(line);
  }
  crt.WriteLine("\nUse  /AUTO switch to have Natterby start in chat mode");
  m.halt(0);
}

void Door::ExitStep() {
  crt.SetTextAttr(7);
  screen.FillCells(1, screen.ScreenRows(), ' ', screen.ScreenCols());
  screen.FillCells(1, static_cast<uint8_t>(screen.ScreenRows() - 1), ' ', 80);
}

void Door::EndDoor() {
  ExitStep();
  m.halt(0);
}

void Door::IdleStep() {
  if (saved_idle) saved_idle();
}

}  // namespace door
