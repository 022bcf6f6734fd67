#pragma once
// What one run of the door holds for all its modules: who the caller is, how the caller's
// terminal is served, and the values that start-up and the drop files set for later readers.
// The run owns one; every module that reads or writes any of it is handed this one.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "caller/caller_record.h"
#include "caller/terminal_settings.h"

namespace caller {

struct RunState {
  CallerRecord caller;
  TerminalSettings terminal;
  uint8_t PageLength = 24;  // lines on the caller's screen; the /C= drop file changes it
  uint32_t RandomSeed = 0;  // from the time of day at start-up, for the display files' picks
  // A text the BBS gave (a name, a drop file's field) in code page 437; as it is when empty.
  std::function<std::string(std::string_view)> BbsText;
};

// text as the run reads texts from the BBS.
inline std::string FromBbs(const RunState& run, std::string_view text) {
  return run.BbsText ? run.BbsText(text) : std::string(text);
}

}  // namespace caller
