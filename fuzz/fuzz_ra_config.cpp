// CONFIG.RA of any length and content: reading it never goes out of bounds, a file shorter
// than a record stops with the run-time error, and the split-screen chat draws any titles it
// holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/chat_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  term::rig::ChatRigOptions o;
  o.write_config = false;
  term::rig::ChatRig rig(o);
  {
    std::ofstream file(rig.Root() / "CONFIG.RA", std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  rig.SysopEsc();
  const int code = rig.Run(caller::EmulationKind::Ansi, [&] { rig.split_chat_mode.SplitChat(); });
  const bool full = size >= caller::RaConfig::kRecordSize;
  // A whole record is read and the chat ends with the sysop's Esc; a short one is a read error.
  if (full != (code == 0)) std::abort();
  if (full && rig.ra_config.Title().size() > 255) std::abort();
  return 0;
}
