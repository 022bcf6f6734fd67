#pragma once
// One run of the door: its application state and its run flow, from start-up to the exit
// code the BBS sees, over the run's modules.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "door/modules.h"
#include "machine/door_status.h"

namespace machine {
class Pc;
}

namespace door {

inline constexpr const char* kProgramName = "Natterby";

enum class DropFileKind { DoorSys, Dorinfo, PcbSys, TriSys, CDropFile, GDropFile, Door32Sys };
inline constexpr const char* kVersion = "1.0";

// The usage text's pieces, on the door's screen and in --help alike.
inline constexpr std::string_view kUsageDoorSys = " /S=PAGE.SND /F=C:\\PATH\\DOOR.SYS";
inline constexpr std::string_view kUsageDorinfo = " /S=PAGE.SND /D=C:\\PATH\\DORINFO1.DEF";
inline constexpr std::string_view kUsageHeading = "\nIf your BBS can not generate a drop file use:";
inline constexpr std::array<std::string_view, 8> kUsageSwitches = {
    "/L          - Force local",
    "/P=port     - Users comm port",
    "/B=Baudrate - Users baud rate",
    "/N=Node     - Users current node",
    "/V=Access   - Users access level",
    "/U=Username - Users realname",
    "/A=Alias    - Alias",
    "/T=100      - Timeleft"};
inline constexpr std::string_view kUsageAuto =
    "\nUse  /AUTO switch to have Natterby start in chat mode";

// The usage text as plain lines, with path standing for the program.
[[nodiscard]] std::string UsageText(std::string_view path);

class Door : public Modules {
 public:
  explicit Door(machine::Pc& m);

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
