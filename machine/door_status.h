#pragma once
// What the door tells the machine about its call through the host link service (int 2Fh
// AH=D3h), so that host pieces (an attached sysop's client, a page alert) can show it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/clock.h"

namespace machine {

enum class DoorPhase : uint8_t {
  Starting = 0,
  ReasonPrompt = 1,
  Paging = 2,
  LineChat = 3,
  SplitChat = 4,
  Shell = 5,
  Ending = 6,
  // The page ran out and the caller is asked to leave mail instead.
  MailInvitation = 7,
  // Not one the door sets: what a reader shows for a phase of a later version it does not know.
  Other = 0xFF,
};

// How the call's last page ended, in the order the sysop console protocol numbers them.
enum class PageOutcome : uint8_t {
  None = 0,  // no page yet, or one still ringing
  AnsweredLineChat = 1,
  AnsweredSplitChat = 2,
  CancelledByCaller = 3,
  RanOut = 4,
  CarrierLost = 5,
  TimeExpired = 6,
  EndedBySysop = 7,  // F2 or F10 (or Ctrl-Break) while it rang
  EndedBySignal = 8,
  // Not one the door sets: an outcome of a later version a reader does not know.
  Other = 0xFF,
};
inline constexpr PageOutcome kLastPageOutcome = PageOutcome::EndedBySignal;

// How a page still ringing when the program ended with exit_code ended.
PageOutcome page_outcome_at_end(int exit_code);

// The outcome's name in JSON (the page log, the browser console, the events): "ran_out",
// "line_chat", ... (as the browser console names them); "" for None, "other" for Other.
const char* page_outcome_key(PageOutcome outcome);
// The outcome a name stands for; Other for a name this version does not know.
PageOutcome page_outcome_of_key(std::string_view key);
// A page nobody answered: the sysop should hear of it.
bool page_missed(PageOutcome outcome);

// Who typed a line of chat.
enum class ChatSide : uint8_t { Sysop = 0, Caller = 1 };

struct DoorStatus {
  DoorPhase phase = DoorPhase::Starting;
  uint16_t node = 0;
  int32_t baud = 0;
  int16_t access_level = 0;
  bool local = true;
  // The caller's numbers (node, speed) have been told.
  bool caller_known = false;
  std::string user_name;  // code page 437 bytes, as the door holds them
  std::string alias;
  std::string page_reason;
  // When the call's last page started (machine time), whether it still rings, and how it
  // ended once it has.
  std::optional<Micros> page_started;
  bool page_ringing = false;
  PageOutcome page_outcome = PageOutcome::None;
  // Machine time at which the caller's time runs out, once the door has said.
  std::optional<Micros> deadline;
  // How the program ended, once it has.
  std::optional<int> exit_code;
  // The line of chat finished last (DoorEvent::ChatLine tells of each), code page 437.
  ChatSide chat_side = ChatSide::Sysop;
  std::string chat_line;
  // The local date and time of the latest change.
  CivilTime at;
  // Bumped on every change, so a watcher can tell whether it has seen the latest.
  uint32_t revision = 0;
};

// ChatLine: a line of chat was finished (chat_side, chat_line). Ended: the program has ended
// and its exit chain has run; exit_code says how.
enum class DoorEvent : uint8_t { Changed, PageStarted, PageEnded, ChatLine, Ended };

class DoorStatusWatcher {
 public:
  virtual ~DoorStatusWatcher() = default;
  virtual void door_status_changed(const DoorStatus& status, DoorEvent event) = 0;
};

// Text fields of function 02h.
enum class DoorTextField : uint8_t { UserName = 1, Alias = 2, PageReason = 3 };

// What function 08h attaches to a COM port.
enum class LineHandoff : uint8_t { TelnetSocket = 0, RawStream = 1, SerialDevice = 2 };

struct LineHandoffRequest {
  int com_index = 0;  // 0 = COM1
  LineHandoff kind = LineHandoff::TelnetSocket;
  int fd = -1;
};

}  // namespace machine
