#pragma once
// The program's side of the host link (int 2Fh AH=D3h): what the door tells the machine of its
// call, so the host can show it to a sysop elsewhere, and lines the BBS handed over.

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/door_status.h"
#include "machine/far_ptr.h"
#include "machine/problem_log.h"

namespace machine {
class Pc;
}

namespace runtime {

class HostLink {
 public:
  // DOS error codes the link answers with.
  static constexpr uint16_t kBadValue = 0x000D;
  // The port already has a line: a NATTERBY_COMn setting wins over a handed-over one.
  static constexpr uint16_t kPortHasLine = 0x0055;

  explicit HostLink(machine::Pc& m);

  // Whether the machine answers the host link at all; the other calls do nothing without it.
  [[nodiscard]] bool Present();
  void SetPhase(machine::DoorPhase phase);
  void SetText(machine::DoorTextField field, std::string_view text);
  void SetCaller(uint16_t node, int32_t baud, int16_t access_level, bool local);
  void SetTimeLeft(int32_t seconds);
  void PageStarted(std::string_view reason);
  void PageEnded(machine::PageOutcome how);
  // Whether a program the door starts gets the sysop's terminal; without the link, as on DOS,
  // it gets the console.
  [[nodiscard]] bool ChildGetsTerminal();
  // Puts the descriptor the BBS handed over on COM port com (1-4); the result is a DOS error
  // code, 0 when the port has the line.
  uint16_t HandOverLine(uint8_t com, machine::LineHandoff kind, uint16_t descriptor);
  // A problem the sysop should see wherever the program's screen goes unread: a failure that
  // ends the run at start (its message), or a warning; node 0 when none is known.
  void ReportProblem(machine::Problem kind, std::string_view text, uint16_t node);
  // A line of chat that side finished typing.
  void ChatLineFinished(machine::ChatSide side, std::string_view text);
  // Whether the caller on COM port com (1-4) has a UTF-8 terminal; code page 437 otherwise.
  [[nodiscard]] bool LineSpeaksUtf8(uint8_t com);
  // A text from the BBS (a name on the command line, a drop file's field, at most 255 bytes)
  // in code page 437, as the host reads such texts; without the link, as it is.
  [[nodiscard]] std::string BbsText(std::string_view text);

  // The extended keys (scan codes) that go ahead of keys typed before them, and the handler
  // for one of them, or Ctrl-Break, pressed while the machine holds the program for a caller
  // who takes no output (AL = the scan code, 0 for Ctrl-Break).
  void SetPriorityKeys(std::string_view scan_codes, machine::FarPtr handler);
  // The handler the machine calls (AX = the exit code) when a signal ends the run.
  void SetEndRequestHandler(machine::FarPtr handler);

 private:
  // Puts a text where the link's calls take it from (DS:SI).
  [[nodiscard]] machine::FarPtr PlaceText(std::string_view text);

  machine::Pc& m_;
  int present_ = -1;  // not yet asked
};

}  // namespace runtime
