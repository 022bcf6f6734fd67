#pragma once
// The drop files a BBS writes for its door: DOOR.SYS, DORINFOn.DEF, the 128-byte binary record,
// three further text layouts and DOOR32.SYS, each read into the caller record at once.

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {
class ConsoleFacility;
class DosCalls;
class DosTextFile;
class Utilities;
}  // namespace runtime

namespace caller {

struct CallerRecord;
struct RunState;
class TimeKeeping;

class DropFiles {
 public:
  static constexpr int kMissingExitCode = 2;

  // The readers write the run's caller record, its emulation, local mode and page length.
  DropFiles(runtime::DosCalls& dos, runtime::Utilities& util, runtime::ConsoleFacility& crt,
            RunState& run, TimeKeeping& time);

  void ReadDoorSys(std::string_view path);
  void ReadDorinfo(std::string_view path);
  void ReadPcbSys(std::string_view path);
  void ReadTriSys(std::string_view path);
  void ReadCDropFile(std::string_view path);
  void ReadGDropFile(std::string_view path);
  // DOOR32.SYS: the line the BBS opened (local, serial device or telnet socket, and its
  // handle), then the caller, one value a line.
  void ReadDoor32Sys(std::string_view path);

 private:
  // Opens a text drop file or ends the program with "Unable to open".
  void OpenOrFail(runtime::DosTextFile& file, std::string_view path);
  [[noreturn]] void Fail(std::string_view path);
  // Shows message, tells the sysop, and ends with the drop files' exit code.
  [[noreturn]] void FailWith(const std::string& message);
  // Opens a text layout, reads it into the run and sets the deadline from it.
  void ReadText(std::string_view path, void (*read)(runtime::DosTextFile&, RunState&));

  runtime::DosCalls& dos_;
  runtime::Utilities& util_;
  runtime::ConsoleFacility& crt_;
  RunState& run_;
  CallerRecord& record_;
  TimeKeeping& time_;
};

}  // namespace caller
