#pragma once
// The door's modules for one run, built and wired together in one place, on one machine: the
// door itself, the test rigs, the benchmarks and the fuzz targets all take theirs from here.
// The state the modules share is the run state; each module is handed what it reads of it.

#include "caller/drop_files.h"
#include "caller/ra_config.h"
#include "caller/run_state.h"
#include "caller/time_keeping.h"
#include "comm/caller_port.h"
#include "comm/port_layer.h"
#include "comm/uart_driver.h"
#include "door/paging.h"
#include "door/shell_to_dos.h"
#include "door/sysop_console.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/host_link.h"
#include "runtime/multitasker.h"
#include "runtime/screen.h"
#include "runtime/utilities.h"
#include "term/chat_settings.h"
#include "term/display_file.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_chat.h"
#include "term/line_editor.h"
#include "term/split_chat.h"

namespace machine {
class Pc;
}

namespace door {

struct Modules {
  // Builds every module on m and joins them as the door needs them: the port layer has the
  // door's UART driver for when no FOSSIL is resident, the time limit's message goes out as
  // door output, and the sysop's hang-up key drops the line through the port layer. Nothing
  // is started: start-up is the run's first step.
  explicit Modules(machine::Pc& m);
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  machine::Pc& m;
  caller::RunState run;
  runtime::ConsoleFacility crt;
  runtime::DosCalls dos;
  runtime::HostLink link;
  runtime::Utilities util;
  runtime::Screen screen;
  caller::TimeKeeping time;
  caller::DropFiles drop_files;
  runtime::Multitasker multitasker;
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
  term::DisplayFile display;
  DosShell shell;
};

}  // namespace door
