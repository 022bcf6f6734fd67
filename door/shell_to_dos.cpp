#include "door/shell_to_dos.h"

#include <string>

#include "caller/terminal_settings.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/host_link.h"
#include "runtime/keys.h"
#include "runtime/screen.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"
#include "term/door_output.h"
#include "term/screen_dump.h"

namespace door {
namespace {

constexpr std::size_t kPathLimit = 79;
constexpr std::size_t kTemporaryNameLength = 8;
constexpr uint8_t kPromptColumn = 17;
constexpr uint8_t kPromptRow = 24;

}  // namespace

DosShell::DosShell(runtime::ConsoleFacility& crt, runtime::Screen& screen, runtime::DosCalls& dos,
                   runtime::Utilities& util, runtime::HostLink& link, term::DoorOutput& out,
                   caller::TerminalSettings& terminal)
    : crt_(crt),
      screen_(screen),
      dos_(dos),
      util_(util),
      link_(link),
      out_(out),
      terminal_(terminal) {}

void DosShell::ShellToDos() {
  // A shell with no terminal would only start and end on /dev/null.
  if (!link_.ChildGetsTerminal()) {
    ShowNoTerminal();
    return;
  }
  if (!exit_step_installed_) {
    exit_step_installed_ = true;
    crt_.machine().exit_chain().push([this] {
      exit_step_installed_ = false;  // the chain is used up: a later run needs the step again
      RemoveDump();
    });
  }

  // The block under the please-wait line, to put back on both screens afterwards.
  std::optional<term::ScreenBlock> block;
  if (terminal_.LocalDisplay) {
    block = out_.SaveBlock(10, 10, 47, 12);
    if (!WriteDump(*block)) block.reset();
  }
  out_.CursorTo(kPromptColumn, kPromptRow);
  out_.WriteText("\x16\x01\nPlease wait while Sysop is shelling to dos..");

  runtime::SavedScreen saved;
  screen_.SaveScreen(saved);
  // From here until the screen is back, only the sysop sees anything.
  machine::Pc& m = crt_.machine();
  crt_.SetWindow(1, 1, screen_.ScreenCols(), screen_.ScreenRows());
  crt_.SetTextAttr(runtime::LightGray);
  crt_.ClearWindow();
  crt_.SetTextAttr(runtime::LightGreen);
  crt_.WriteLine("Current free heap space: " +
                 runtime::NumText(static_cast<int32_t>(m.heap().mem_avail())));
  crt_.SetTextAttr(runtime::LightGray);
  crt_.WriteLine("Freeing unused heap space, and running command interpreter...");
  crt_.WriteLine("Type EXIT to return");

  const std::string comspec = dos_.GetEnv("COMSPEC").value_or("");
  const auto result = static_cast<int16_t>(util_.RunProgram(comspec, ""));
  if (result != 0) {
    crt_.SetTextAttr(runtime::LightRed);
    crt_.WriteLine("\r\nAn error occured while shelling.. Dos Error: " + runtime::NumText(result));
    crt_.SetTextAttr(runtime::LightGray);
    // An extended key is taken whole, so its second byte does not reach the door as a key.
    if (crt_.ReadKey() == runtime::kKeyExtended) crt_.ReadKey();
  }
  screen_.RestoreScreen(saved);

  out_.CursorTo(kPromptColumn, kPromptRow);
  out_.WriteText("Thank-you for waiting, please continue..   ");
  crt_.Delay(800);
  out_.CursorTo(kPromptColumn, kPromptRow);
  out_.WriteText(std::string(45, ' '));

  if (block) {
    out_.RestoreBlock(*block);
    RemoveDump();
  }
}

bool DosShell::WriteDump(const term::ScreenBlock& block) {
  std::string folder = dos_.CurrentDirectory();
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  if (folder.size() + kTemporaryNameLength > kPathLimit) return false;
  // A name DOS makes up and creates new: never a dump an earlier call left, nor a file or
  // link someone put there.
  std::string path;
  const runtime::DosResult file = dos_.CreateTemp(folder, path);
  if (!file.ok()) return false;
  dump_path_ = path;
  const std::vector<uint8_t> stream = term::ScreenDumpStream(block);
  const runtime::DosResult wrote = dos_.Write(file.value, stream);
  dos_.Close(file.value);
  if (wrote.ok() && wrote.value == stream.size()) return true;
  RemoveDump();
  return false;
}

void DosShell::RemoveDump() {
  if (!dump_path_) return;
  const std::string path = *dump_path_;
  dump_path_.reset();
  util_.DeleteFile(path);
}

void DosShell::ShowNoTerminal() {
  // On the local screen only, where the please-wait line would have been; the cursor and
  // the attribute stay as the wait left them.
  const uint8_t attr = crt_.TextAttr();
  crt_.SetTextAttr(runtime::LightRed);
  screen_.WriteAt(kPromptColumn, kPromptRow, kNoTerminal);
  crt_.SetTextAttr(attr);
}

}  // namespace door
