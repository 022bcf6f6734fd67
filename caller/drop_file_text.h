#pragma once
// What each drop file layout says, read from its content into the run's caller record,
// emulation, local mode and page length. Nothing here opens a file or touches the machine:
// DropFiles opens the file and sets the caller's deadline from what was read.

#include <array>
#include <cstdint>
#include <functional>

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
void ReadDoor32SysText(runtime::DosTextFile& f, RunState& run);

}  // namespace caller
