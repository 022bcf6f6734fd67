#pragma once
// One run of the door: its modules, its application state, and its run flow from start-up
// to the exit code the BBS sees.

#include <cstdint>
#include <functional>
#include <string>

#include "caller/caller_record.h"
#include "caller/drop_files.h"
#include "caller/ra_config.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "comm/uart_driver.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/host_link.h"
#include "console/multitasker.h"
#include "console/screen.h"
#include "console/utilities.h"
#include "door/paging.h"
#include "door/shell_to_dos.h"
#include "door/sysop_console.h"
#include "term/chat_settings.h"
#include "term/display_file.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_chat.h"
#include "term/line_editor.h"
#include "term/split_chat.h"

namespace machine {
class Machine;
}

namespace door {

inline constexpr const char* kProgramName = "Natterby";

enum class DropFileKind { DoorSys, Dorinfo, PcbSys, TriSys, CDropFile, GDropFile, Door32Sys };
inline constexpr const char* kVersion = "1.0";

class Door {
 public:
  explicit Door(machine::Machine& m);

  // The whole run at the machine's program boundary; the result is the exit code.
  int Run();

  // Start-up in its order, then the run flow.
  void Main();
  void StartUp();
  void ExamineArguments();
  [[noreturn]] void ShowUsage();
  void ExitStep();
  [[noreturn]] void EndDoor();
  void IdleStep();
  // Both screens cleared, the banner, and the words the caller sees last.
  void SayGoodbye();
  // The run flow from its step 4 on: the port, the hooks, the bars and keys, the call.
  void OpenAndServe();
  // Puts the line the BBS handed over (DOOR32.SYS) on the caller's port, unless the run is
  // local or a NATTERBY_COMn setting already gave that port its line.
  void TakeHandedLine();
  // Tells the host what the door is doing now.
  void SetPhase(machine::DoorPhase phase);
  // Tells the host who the caller is and how long they have.
  void TellCaller();

  // Modules of the run.
  machine::Machine& m;
  console::ConsoleFacility crt;
  console::DosCalls dos;
  console::HostLink link;
  console::Utilities util;
  console::Screen screen;
  caller::CallerRecord caller;
  caller::TimeKeeping time;
  term::TerminalSettings terminal;
  uint8_t PageLength = 24;  // lines on the caller's screen
  caller::DropFiles drop_files;
  console::Multitasker multitasker;
  comm::UartDriver uart;
  comm::PortLayer port;
  comm::CallerPort caller_port;
  term::DoorOutput out;
  term::DoorInput in;
  term::LineEditor editor;
  SysopConsole sysop;
  caller::RaConfig ra_config;
  term::ChatSettings chat;
  term::LineChatMode line_chat_mode;
  term::SplitChatMode split_chat_mode;
  Paging paging;
  uint32_t RandomSeed = 0;
  term::DisplayFile display;
  DosShell shell;

  // Application state.
  machine::DoorPhase phase = machine::DoorPhase::Starting;
  bool AutoChat = false;
  std::string ScriptPath;
  std::function<void()> saved_idle;
  // The chats (tests may watch the calls instead).
  std::function<void()> line_chat;
  std::function<void()> split_chat;
  // Reads a drop file into the caller record (tests may watch the calls instead).
  std::function<void(DropFileKind, const std::string&)> read_drop_file;
};

}  // namespace door
