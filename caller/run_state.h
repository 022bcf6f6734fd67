#pragma once
// What one run of the door holds for all its modules: who the caller is, how the caller's
// terminal is served, and the values that start-up and the drop files set for later readers.
// The run owns one; every module that reads or writes any of it is handed this one.

#include <cstdint>

#include "caller/caller_record.h"
#include "caller/terminal_settings.h"

namespace caller {

struct RunState {
  CallerRecord caller;
  caller::TerminalSettings terminal;
  uint8_t PageLength = 24;  // lines on the caller's screen; the /C= drop file changes it
  uint32_t RandomSeed = 0;  // from the time of day at start-up, for the display files' picks
};

}  // namespace caller
