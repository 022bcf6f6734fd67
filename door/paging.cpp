/*
 * Takes a reason from the caller, then alternates one step of sound with a look at the clock and
 * the keys until the bar is full or a key is waiting. A page runs out, is cancelled by the caller,
 * or is answered by the sysop with a chat. Chats, the door's end and page events are callbacks set
 * beforehand; an unset one is skipped.
 */
#include "door/paging.h"

#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/keys.h"
#include "runtime/text_colours.h"
#include "runtime/utilities.h"
#include "sound/sound_waits.h"
#include "sound/speaker_control.h"
#include "term/door_input.h"
#include "term/door_output.h"
#include "term/line_editor.h"

namespace door {

using machine::Regs;

Paging::Paging(machine::Pc& m, runtime::ConsoleFacility& crt, runtime::DosCalls& dos,
               runtime::Utilities& util, term::DoorOutput& out, term::DoorInput& in,
               term::LineEditor& editor)
    : m_(m), crt_(crt), dos_(dos), util_(util), out_(out), in_(in), editor_(editor) {}

void Paging::ReasonPrompt(const std::string& script_path) {
  out_.ClearScreen();
  out_.CursorTo(24, 7);
  out_.WriteText("\x16\x01\x0fPlease enter reason to page SysOp");
  out_.DrawBox(1, 8, 80, 3, 4, 0x01, false);
  out_.CursorTo(2, 9);
  crt_.SetTextAttr(runtime::LightBlue);
  // The field is 78 cells, the inside of the 80-wide box. The editor is shared, so its fill
  // character goes back to a space afterwards.
  editor_.EditorFillChar = 0xFA;
  out_.WriteText(std::string(78, '\xFA'));
  out_.CursorLeft(78);
  reason_ = editor_.InputLine("", 78);
  editor_.EditorFillChar = 0x20;
  if (!reason_.empty()) {
    out_.CursorTo(34, 16);
    out_.WriteLine("\x16\x01\x0fPaging Sysop");
    PageSysop(script_path);
    return;
  }
  out_.CursorTo(1, 21);
  out_.WriteLine("\x16\x01\x0fYou're going to have to do better than that!");
  out_.WriteText(
      "\x16\x01\x09Press <\x16\x01\x0b"
      "ENTER\x16\x01\x09> to continue");
  WaitForEnter();
}

void Paging::WaitForEnter() {
  while (in_.GetKey() != runtime::kKeyEnter) {
  }
}

uint8_t Paging::SecondsField() {
  Regs r;
  r.ax.set_h(0x2C);
  m_.intr(0x21, r);
  return r.dx.h();
}

void Paging::PlayBuiltInStep() {
  // A short chirp each second: a page still sounds when no script was named.
  sound::SpeakerOn(m_, 880);
  sound::TickWait(m_, 15);
  sound::SpeakerOff(m_);
  sound::TickWait(m_, 60);
}

void Paging::PageSysop(const std::string& path) {
  out_.DrawBox(30, 17, 20, 3, 1, 0x01, false);
  out_.CursorTo(31, 18);
  // AVATAR codes: 0x19 repeats the shade character 0x12 (18) times in attribute 1, then attribute
  // 9 is set for the solid blocks drawn over it.
  out_.WriteText("\x16\x01\x01\x19\xb0\x12\x16\x01\x09");
  out_.CursorLeft(kBarCells);

  if (page_started_) page_started_(reason_);
  int countdown = kBarCells;
  uint8_t last_second = SecondsField();
  const bool built_in = path.empty();
  if (!built_in) {
    script_.emplace(sound::OpenSoundScript(dos_, path, sound::SoundPlayer::Looping,
                                           [this](uint8_t c) { return util_.UpCaseChar(c); }));
  }

  bool key_waiting = false;
  for (;;) {
    if (built_in) {
      PlayBuiltInStep();
    } else {
      sound::PlayNextSoundLine(*script_);
    }
    const uint8_t second = SecondsField();
    // Testing for a change, not for a larger value, lets 59 roll over to 0. A sound step that
    // spans several seconds still fills one cell, so slow script lines stretch the page.
    if (second != last_second) {
      last_second = second;
      --countdown;
      out_.WriteText("\xdb");
    }
    if (!built_in) sound::RewindSoundScriptAtEnd(*script_);
    key_waiting = in_.KeyWaiting();
    if (key_waiting || countdown == 0) break;
  }

  // A full bar wins over a key seen in the same pass; that key is left for WaitForEnter, so an
  // Enter pressed then closes the notice.
  if (countdown == 0) {
    if (page_ended_) page_ended_(machine::PageOutcome::RanOut);
    out_.CursorTo(1, 21);
    out_.WriteLine("\x16\x01\x0fWhy not try leaving the SysOp some mail?");
    out_.WriteText(
        "\x16\x01\x09Press <\x16\x01\x0b"
        "ENTER\x16\x01\x09> to continue");
    WaitForEnter();
    if (end_door_) end_door_();
    return;
  }

  // The first key that is not a hot key answers, whenever it came.
  const uint8_t answer = util_.UpCaseChar(in_.GetKey());
  // Read after GetKey, as it tells where that key came from. A caller's key cancels, even C; from
  // the sysop, c or C gives line chat and another key, such as a space, split chat.
  const bool by_caller = in_.KeySource == term::KeyFromPort;
  if (page_ended_) {
    page_ended_(by_caller       ? machine::PageOutcome::CancelledByCaller
                : answer == 'C' ? machine::PageOutcome::AnsweredLineChat
                                : machine::PageOutcome::AnsweredSplitChat);
  }
  if (by_caller) return;
  if (answer == 'C') {
    crt_.ClearWindow();  // the caller's screen is left as it is
    if (line_chat_) line_chat_();
  } else if (split_chat_) {
    split_chat_();
  }
}

}  // namespace door
