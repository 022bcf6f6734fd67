/*
 * Joins the modules' events to each other and to the host, then carries one call from start-up to
 * exit. The constructor installs callbacks only; Main runs StartUp, the argument scan and
 * OpenAndServe in that order, because the switches fill the caller record that opening the port
 * relies on. A page, a chat or a hot key can end the run midway, so the closing work sits in
 * ExitStep and the exit chain and not just at the end of the flow. The current phase is shared
 * state, which SetPhase also passes to the host.
 */
#include "door/door.h"

#include "machine/pc.h"
#include "runtime/text_colours.h"

namespace door {

Door::Door(machine::Pc& machine) : Modules(machine) {
  // Sets the phase itself because /AUTO starts a chat without a page. After an answered page the
  // same phase has already been set, and is set again here.
  line_chat = [this] {
    SetPhase(machine::DoorPhase::LineChat);
    line_chat_mode.LineChat();
  };
  split_chat = [this] {
    SetPhase(machine::DoorPhase::SplitChat);
    split_chat_mode.SplitChat();
  };
  run.BbsText = [this](std::string_view text) { return link.BbsText(text); };
  // Any side other than KeyFromLocal is reported as the caller.
  chat.ChatLineFinished = [this](uint8_t side, std::string_view text) {
    link.ChatLineFinished(
        side == term::KeyFromLocal ? machine::ChatSide::Sysop : machine::ChatSide::Caller, text);
  };
  paging.SetEndDoor([this] { EndDoor(); });
  paging.SetPageEvents(
      [this](const std::string& reason) {
        // Set directly and not through SetPhase: the host gets this change as PageStarted, with
        // the reason.
        phase = machine::DoorPhase::Paging;
        link.PageStarted(reason);
      },
      [this](machine::PageOutcome how) {
        // The phase the page's end leads to goes first, so its news already says where the
        // call is.
        switch (how) {
          case machine::PageOutcome::AnsweredLineChat:
            SetPhase(machine::DoorPhase::LineChat);
            break;
          case machine::PageOutcome::AnsweredSplitChat:
            SetPhase(machine::DoorPhase::SplitChat);
            break;
          case machine::PageOutcome::RanOut:
            SetPhase(machine::DoorPhase::MailInvitation);
            break;
          case machine::PageOutcome::CancelledByCaller:
            SetPhase(machine::DoorPhase::Ending);
            break;
          default:
            break;
        }
        link.PageEnded(how);
      });
  // The members are looked up when the page is answered, not now, so a function put in their place
  // later is the one called. An empty one is skipped.
  paging.SetChats(
      [this] {
        if (line_chat) line_chat();
      },
      [this] {
        if (split_chat) split_chat();
      });
  // A new kind needs a case here as well as a switch in ExamineArguments; without the case the
  // file would be passed over silently.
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
      case DropFileKind::Door32Sys:
        drop_files.ReadDoor32Sys(path);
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
  // Runs whether or not a FOSSIL is found afterwards. The exit step it registers does nothing
  // while the UART driver has no port open.
  uart.StartUp();
  port.PortInit();
  // The door's own start-up step.
  machine::Regs clock;
  // DOS function 2Ch returns the time of day: hour and minute in CX, second and hundredths in DX.
  // At 14:30:05.50 the seed is 0x0E1E0532.
  clock.ax.set_h(0x2C);
  m.intr(0x21, clock);
  run.RandomSeed = (static_cast<uint32_t>(clock.cx) << 16) | clock.dx;
  multitasker.DetectMultitasker();
  in.PendingInput.clear();
  time.ReadClock();
}

void Door::Main() {
  StartUp();
  // ShowUsage halts the program, so nothing below runs without arguments. It writes to the
  // console, hence StartUp first.
  if (m.arguments().empty()) ShowUsage();
  // The switches can only turn these two on, so they are cleared before the scan.
  AutoChat = false;
  run.terminal.LocalMode = false;
  ExamineArguments();
  OpenAndServe();
}

void Door::TakeHandedLine() {
  if (run.terminal.LocalMode || run.caller.CommType == caller::CommNone) return;
  const machine::LineHandoff kind = run.caller.CommType == caller::CommSerial
                                        ? machine::LineHandoff::SerialDevice
                                        : machine::LineHandoff::TelnetSocket;
  const bool on_a_port = run.caller.ComPort >= 1 && run.caller.ComPort <= 4;
  // A handle no descriptor can have (ENiGMA's -1) is still offered: a NATTERBY_COMn setting
  // for the port wins over whatever the handle says.
  const bool fits = run.caller.CommHandle >= 0 && run.caller.CommHandle <= 0xFFFF;
  // A port outside 1 to 4 is never offered to the host and takes the failure path below. A handle
  // too large for 16 bits, such as 70000, goes over as 0xFFFF.
  const uint16_t error =
      on_a_port ? link.HandOverLine(static_cast<uint8_t>(run.caller.ComPort), kind,
                                    fits ? static_cast<uint16_t>(run.caller.CommHandle) : 0xFFFF)
                : runtime::HostLink::kBadValue;
  if (error == 0 || error == runtime::HostLink::kPortHasLine) return;
  const std::string message =
      "Unable to take the caller's line on handle " + runtime::NumText(run.caller.CommHandle) + "!";
  link.ReportProblem(machine::Problem::Failure, message, static_cast<uint16_t>(run.caller.Node));
  crt.SetTextAttr(runtime::LightRed);
  crt.WriteLine(message);
  // OpenAndServe has not yet made ExitStep the exit hook here, so that step does not blank the
  // message just written.
  time.RunExitHook();
  m.halt(comm::CallerPort::kPortFailureExitCode);
}

void Door::OpenAndServe() {
  // The line has to be on the port before the port is opened. A failure in here halts, and the
  // rest is not reached.
  TakeHandedLine();
  caller_port.OpenCallerPort(run.caller);
  // The sysop hears of a CONFIG.RA that cannot be read now, not once a caller is in a chat.
  if (const auto trouble = ra_config.Trouble()) {
    link.ReportProblem(machine::Problem::Warning, *trouble, static_cast<uint16_t>(run.caller.Node));
  }
  if (!run.terminal.LocalMode && link.LineSpeaksUtf8(static_cast<uint8_t>(run.caller.ComPort))) {
    run.terminal.CallerCharset = caller::CharsetKind::Utf8;
  }
  TellCaller();
  // Kept so that IdleStep can still call whatever was installed before it.
  saved_idle = in.IdleProc;
  in.IdleProc = [this] { IdleStep(); };
  sysop.StatusBarShown = true;
  time.SetExitHook([this] { ExitStep(); });
  // The exit hook is not run on every way out (a run-time error, Ctrl-Break), but what the
  // sides had typed is logged however the program ends.
  m.exit_chain().push([this] {
    // ExitStep may already have finished these lines, so FinishOpenLines has to bear a second
    // call.
    line_chat_mode.FinishOpenLines();
    split_chat_mode.FinishOpenLines();
  });
  // A signal from the BBS ends the call as the door's own fatal exits do: the exit hook first.
  link.SetEndRequestHandler(m.install_handler([this](machine::Regs&) { time.RunExitHook(); }));
  sysop.DrawStatusBar();
  in.AddHotKey(0x44, [this] { sysop.TerminateDoor(); });
  in.AddHotKey(0x3C, [this] { sysop.HangUpCaller(); });
  in.AddHotKey(0x3D, [this] {
    // Read at the key press, so leaving the shell returns to the phase it interrupted, be it a
    // prompt, a page or a chat.
    const machine::DoorPhase before = phase;
    SetPhase(machine::DoorPhase::Shell);
    shell.ShellToDos();
    SetPhase(before);
  });
  in.AddHotKey(0x3F, [this] { sysop.ToggleSnoop(); });
  in.AddHotKey(0x3B, [this] { sysop.ToggleHelpBar(); });
  in.AddHotKey(0x49, [this] {
    sysop.AddFiveMinutes();
    // The host was given the time left by TellCaller and needs the new figure after an extension.
    link.SetTimeLeft(time.SecondsLeft());
  });
  // Hanging up and ending go ahead of a long paste, and act while a caller takes no output.
  in.SetPriorityKeys("\x44\x3C");
  crt.SetTextAttr(runtime::LightGray);
  run.terminal.Emulation = caller::EmulationKind::Ansi;
  // With /AUTO the reason prompt and the page are skipped altogether. Either way, once the call
  // below returns, the goodbye follows.
  if (AutoChat) {
    if (split_chat) split_chat();
  } else {
    SetPhase(machine::DoorPhase::ReasonPrompt);
    paging.ReasonPrompt(ScriptPath);
  }
  SayGoodbye();
  // EndDoor blanks the screen, so this half second is how long the goodbye stays readable there.
  m.delay_ms(500);
  EndDoor();
}

void Door::SetPhase(machine::DoorPhase next) {
  phase = next;
  link.SetPhase(next);
}

void Door::TellCaller() {
  link.SetText(machine::DoorTextField::UserName, run.caller.UserName);
  link.SetText(machine::DoorTextField::Alias, run.caller.Alias);
  link.SetCaller(static_cast<uint16_t>(run.caller.Node), run.caller.Baud, run.caller.AccessLevel,
                 run.terminal.LocalMode);
  link.SetTimeLeft(time.SecondsLeft());
}

void Door::SayGoodbye() {
  SetPhase(machine::DoorPhase::Ending);
  crt.SetTextAttr(runtime::LightGray);
  out.ClearScreen();
  out.WriteLine(std::string("\x16\x01\x0b") + kProgramName + " \x16\x01\x0f" + kVersion +
                "\x16\x01\x03 - sysop chat door");
  // A hex escape takes in every hex digit that follows, so the text after \x07 must not start with
  // 0-9 or A-F.
  out.WriteLine("\x16\x01\x07Returning to BBS..");
}

void Door::ShowUsage() {
  const std::string path = dos.ProgramPath();
  crt.SetTextAttr(runtime::LightGray);
  crt.WriteLine("\nUsage: " + path + std::string(kUsageDoorSys));
  crt.WriteLine("       " + path + std::string(kUsageDorinfo));
  crt.WriteLine();
  crt.WriteLine();
  crt.SetTextAttr(runtime::Yellow);
  crt.WriteLine(kUsageHeading);
  crt.SetTextAttr(runtime::LightGray);
  for (const std::string_view line : kUsageSwitches) crt.WriteLine(line);
  crt.WriteLine(kUsageAuto);
  m.halt(0);
}

void Door::ExitStep() {
  // Whatever ends the door inside a chat, what the sides had typed is logged.
  line_chat_mode.FinishOpenLines();
  split_chat_mode.FinishOpenLines();
  SetPhase(machine::DoorPhase::Ending);
  crt.SetTextAttr(runtime::LightGray);
  screen.FillCells(1, screen.ScreenRows(), ' ', screen.ScreenCols());
  screen.FillCells(1, static_cast<uint8_t>(screen.ScreenRows() - 1), ' ', 80);
}

// Calls ExitStep directly and not through the exit hook, then halts with code 0, so nothing after
// a call to it runs.
void Door::EndDoor() {
  ExitStep();
  m.halt(0);
}

void Door::IdleStep() {
  multitasker.GiveUpTimeSlice();
  if (saved_idle) saved_idle();
}

}  // namespace door
