// A drop file's content of any bytes, read by each layout's reader on its own (no machine):
// no crash, no read out of bounds, every text field within 79 characters, and DOOR32.SYS
// leaving a known emulation and comm type, and a local run exactly when it says so.
// fuzz_drop_files runs the same readers inside the door, with the line they name.
//
// Input: the first byte picks the layout, the rest is the file.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "caller/drop_file_text.h"
#include "caller/run_state.h"
#include "runtime/text_file.h"

namespace {

// Upper-cases a few bytes from 80h up to plain letters, as a country table may.
uint8_t CountryUpCase(uint8_t c) {
  if (c == 0x8E || c == 0xA4) return 'N';
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 0x20);
  return c;
}

bool Fits(const caller::CallerRecord& r) {
  for (const std::string* s :
       {&r.UserName, &r.Alias, &r.Location, &r.HomePhone, &r.DataPhone, &r.Password}) {
    if (s->size() > caller::kFieldLimit) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > 8192) return 0;
  // The layouts in the order of their command-line switches: /F= /D= /PCB= /TRI= /C= /G= /D32=.
  const uint8_t layout = data[0] % 7;
  const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);
  caller::RunState run;
  runtime::DosTextFile f(content);
  switch (layout) {
    case 0:
      caller::ReadDoorSysText(f, run, CountryUpCase);
      break;
    case 1:
      caller::ReadDorinfoText(f, run);
      break;
    case 2: {
      // The binary layout is one whole record; a shorter file is not read.
      if (content.size() < caller::kPcbSysSize) return 0;
      std::array<uint8_t, caller::kPcbSysSize> record{};
      std::copy_n(data + 1, record.size(), record.begin());
      caller::ReadPcbSysRecord(record, run);
      break;
    }
    case 3:
      caller::ReadTriSysText(f, run);
      break;
    case 4:
      caller::ReadCDropFileText(f, run);
      break;
    case 5:
      caller::ReadGDropFileText(f, run);
      break;
    default:
      (void)caller::ReadDoor32SysText(f, run);
      break;
  }
  if (!Fits(run.caller)) std::abort();
  if (layout == 6) {
    if (run.terminal.Emulation > caller::EmulationKind::AnsiR ||
        run.caller.CommType > caller::CommTelnet) {
      std::abort();
    }
    if (run.terminal.LocalMode != (run.caller.ComPort == 0)) std::abort();
  }
  return 0;
}
