#include "door/shell_to_dos.h"

#include <string>

#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/screen.h"
#include "console/utilities.h"
#include "machine/machine.h"
#include "term/display_file.h"
#include "term/door_output.h"
#include "term/terminal_settings.h"

namespace door {
namespace {

constexpr std::size_t kPathLimit = 79;
constexpr uint8_t kPromptColumn = 17;
constexpr uint8_t kPromptRow = 24;

}  // namespace

DosShell::DosShell(console::ConsoleFacility& crt, console::Screen& screen, console::DosCalls& dos,
                   console::Utilities& util, term::DoorOutput& out,
                   term::TerminalSettings& terminal, term::DisplayFile& display)
    : crt_(crt),
      screen_(screen),
      dos_(dos),
      util_(util),
      out_(out),
      terminal_(terminal),
      display_(display) {}

void DosShell::ShellToDos() {
  std::string dump_path = dos_.CurrentDirectory();
  if (dump_path.empty() || dump_path.back() != '\\') dump_path += '\\';
  dump_path = console::Cut(dump_path + "ds.tmp", kPathLimit);

  // The block under the please-wait line, to put back on both screens afterwards.
  const bool dumped = terminal_.LocalDisplay;
  if (dumped) out_.ScreenDump(dump_path, 10, 10, 47, 12);
  out_.CursorTo(kPromptColumn, kPromptRow);
  out_.WriteText("\x16\x01\nPlease wait while Sysop is shelling to dos..");

  console::SavedScreen saved;
  screen_.SaveScreen(saved);
  // From here until the screen is back, only the sysop sees anything.
  machine::Machine& m = crt_.machine();
  crt_.SetWindow(1, 1, screen_.ScreenCols(), screen_.ScreenRows());
  crt_.SetTextAttr(7);
  crt_.ClearWindow();
  crt_.SetTextAttr(10);
  crt_.WriteLine("Current free heap space: " +
                 console::NumText(static_cast<int32_t>(m.heap().mem_avail())));
  crt_.SetTextAttr(7);
  crt_.WriteLine("Freeing unused heap space, and running command interpreter...");
  crt_.WriteLine("Type EXIT to return");

  const std::string comspec = dos_.GetEnv("COMSPEC").value_or("");
  const auto result = static_cast<int16_t>(util_.RunProgram(comspec, ""));
  if (result != 0) {
    crt_.SetTextAttr(12);
    crt_.WriteLine("\r\nAn error occured while shelling.. Dos Error: " + console::NumText(result));
    crt_.SetTextAttr(7);
    // An extended key is taken whole, so its second byte does not reach the door as a key.
    if (crt_.ReadKey() == 0) crt_.ReadKey();
  }
  screen_.RestoreScreen(saved);

  out_.CursorTo(kPromptColumn, kPromptRow);
  out_.WriteText("Thank-you for waiting, please continue..   ");
  crt_.Delay(800);
  out_.CursorTo(kPromptColumn, kPromptRow);
  out_.WriteText(std::string(45, ' '));

  if (dumped) {
    display_.ShowDisplayFile(dump_path, 1);
    util_.DeleteFile(dump_path);
  }
}

}  // namespace door
