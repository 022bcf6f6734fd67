/*
 * Paints the bottom screen row directly and keeps the rows above it as the text window, so the
 * door's output scrolls clear of the bar. The key handlers work on the shared RunState and
 * TimeKeeping: snoop flips the local display, and the two that end the door run the exit hook
 * before halting.
 */
#include "door/sysop_console.h"

#include <algorithm>

#include "caller/run_state.h"
#include "caller/time_keeping.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/screen.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"

namespace door {

using runtime::NumText;

SysopConsole::SysopConsole(runtime::ConsoleFacility& crt, runtime::Screen& screen,
                           caller::RunState& run, caller::TimeKeeping& time)
    : crt_(crt), screen_(screen), run_(run), time_(time) {}

void SysopConsole::DrawStatusBar() {
  const uint8_t column = crt_.WhereX();
  const uint8_t row = crt_.WhereY();
  const uint8_t attr = crt_.TextAttr();
  const uint8_t bottom = screen_.ScreenRows();

  crt_.SetTextAttr(kBarAttr);
  screen_.FillCells(1, bottom, ' ', screen_.ScreenCols());
  // Written in this order; a long user name is covered by the fields after it.
  screen_.WriteAt(2, bottom, "User: " + run_.caller.UserName);
  screen_.WriteAt(24, bottom, "Bps: " + NumText(run_.caller.Baud));
  screen_.WriteAt(36, bottom, "Node: " + NumText(static_cast<uint16_t>(run_.caller.Node)));
  screen_.WriteAt(45, bottom, "Access: " + NumText(static_cast<uint16_t>(run_.caller.AccessLevel)));
  screen_.WriteAt(58, bottom, "Com: " + NumText(static_cast<uint16_t>(run_.caller.ComPort)));
  crt_.SetTextAttr(kHintAttr);
  screen_.WriteAt(67, bottom, "(F1 = help)");

  // With 25 rows the window becomes rows 1 to 24. The cursor is put back after the window is set,
  // and one that stood on row 25 goes to 24.
  crt_.SetWindow(1, 1, screen_.ScreenCols(), bottom - 1);
  crt_.GotoXY(column, std::min<int>(row, bottom - 1));
  crt_.SetTextAttr(attr);
}

void SysopConsole::ToggleHelpBar() {
  // The flag starts false, so a first press with no bar up draws the status bar and the next one
  // the help bar.
  StatusBarShown = !StatusBarShown;
  if (StatusBarShown) {
    DrawStatusBar();
    return;
  }
  const uint8_t attr = crt_.TextAttr();
  const uint8_t bottom = screen_.ScreenRows();
  crt_.SetTextAttr(kBarAttr);
  screen_.FillCells(1, bottom, ' ', screen_.ScreenCols());
  screen_.WriteAt(63, bottom, "(F1 to return)");
  screen_.WriteAt(2, bottom, "Drop to Dos: F3");
  screen_.WriteAt(21, bottom, "HangUp: F2");
  screen_.WriteAt(34, bottom, "Terminate: F10");
  screen_.WriteAt(51, bottom, "ESC: Quit");
  crt_.SetTextAttr(attr);
}

void SysopConsole::HangUpCaller() {
  // Set before the exit hook and the hang-up callback, so both run with it on; halt does not
  // return, so it comes last.
  run_.terminal.LocalMode = true;
  time_.RunExitHook();
  if (hang_up_) hang_up_();
  crt_.machine().halt(0);
}

void SysopConsole::TerminateDoor() {
  time_.RunExitHook();
  crt_.machine().halt(0);
}

void SysopConsole::ToggleSnoop() {
  if (run_.terminal.LocalMode) return;
  // The tone goes by the state before the flip: 1500 when the display is going off, 2000 when it
  // is coming on.
  crt_.Sound(run_.terminal.LocalDisplay ? 1500 : 2000);
  crt_.Delay(50);
  crt_.NoSound();
  crt_.SetTextAttr(runtime::LightGray);
  crt_.ClearWindow();
  run_.terminal.LocalDisplay = !run_.terminal.LocalDisplay;
  if (!run_.terminal.LocalDisplay) crt_.Write("Hit F5 to snoop in on caller");
}

void SysopConsole::AddFiveMinutes() {
  time_.AddMinutes(5);
}

}  // namespace door
