#pragma once
// What each drop file layout says, read from its content into the run's caller record,
// emulation, local mode and page length. Nothing here opens a file or touches the machine:
// DropFiles opens the file and sets the caller's deadline from what was read.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace runtime {
class DosTextFile;
}

namespace caller {

struct RunState;

inline constexpr std::size_t kPcbSysSize = 128;

// The country's upper-case rule for one character.
using UpCaseRule = std::function<uint8_t(uint8_t)>;

void ReadDoorSysText(runtime::DosTextFile& f, RunState& run, const UpCaseRule& up_case);
// The node, which DORINFOn.DEF gives in its name, is not read here.
void ReadDorinfoText(runtime::DosTextFile& f, RunState& run);
void ReadPcbSysRecord(const std::array<uint8_t, kPcbSysSize>& record, RunState& run);
void ReadTriSysText(runtime::DosTextFile& f, RunState& run);
void ReadCDropFileText(runtime::DosTextFile& f, RunState& run);
void ReadGDropFileText(runtime::DosTextFile& f, RunState& run);
// What makes a DOOR32.SYS unusable: fewer than its 9 lines, or a comm type, handle or minutes
// line that is not a number; the fields are read all the same (0 for such a number).
struct Door32Damage {
  int line = 0;           // the line at fault; 0 when lines are missing
  int lines_found = 0;    // when lines are missing: how many there are
  const char* what = "";  // the field of the line at fault
};
[[nodiscard]] std::optional<Door32Damage> ReadDoor32SysText(runtime::DosTextFile& f, RunState& run);

}  // namespace caller
