#pragma once
// The line chat: sysop and caller type into one shared stream, like a teletype, each side in
// its own colour. Lines wrap at a word boundary, the cursor keys of either side move the
// cursor on both screens, and only the sysop's Esc ends it.

#include <cstdint>
#include <string>

#include "term/chat_row.h"
#include "term/chat_settings.h"

namespace runtime {
class ConsoleFacility;
}

namespace term {

class DoorInput;
class DoorOutput;

class LineChatMode {
 public:
  LineChatMode(DoorInput& input, DoorOutput& output, runtime::ConsoleFacility& crt,
               ChatSettings& chat);

  // Runs the chat to the sysop's Esc; returns at once when a chat is already running.
  void LineChat();
  // The row the sides were typing is finished: at the chat's end, or when the program ends
  // inside the chat (a hang-up, the time, a signal, the sysop's keys).
  void FinishOpenLines();

 private:
  // The line's unfinished word (or its overflow) moves to a new line, before the next key;
  // the row above it is finished.
  void WrapLine();
  // Tells of each side's characters in a row that came to its end.
  void Tell(const ChatRow::Finished& finished);
  // Reads the rest of a key sequence that k started.
  std::string ReadKeySequence(uint8_t k);
  // A cursor-key sequence is carried out; anything else is written as it came.
  void CarryOutKeySequence(const std::string& sequence);

  DoorInput& input_;
  DoorOutput& output_;
  runtime::ConsoleFacility& crt_;
  ChatSettings& chat_;
  ChatRow row_;
};

}  // namespace term
