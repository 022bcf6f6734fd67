#pragma once
// What the door tells the machine about its call through the host link service (int 2Fh
// AH=D3h), so that host pieces (an attached sysop's client, a page alert) can show it.

#include <cstdint>
#include <optional>
#include <string>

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
};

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
