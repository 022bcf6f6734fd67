// CONFIG.RA of any length and content: reading it never goes out of bounds, a file shorter
// than a record stops with the run-time error, and the split-screen chat draws any titles it
// holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/chat_rig.h"

namespace {

// The one CONFIG.RA every input rewrites in place and cuts to its length: a file truncated to
// nothing and written again is sent to the disk at once, and a new folder for each input
// costs more than its chat.
void WriteConfig(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  {
    std::ofstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) file.open(path, std::ios::binary | std::ios::out);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::filesystem::resize_file(path, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  static const machine::rig::TempFolder folder("natterby-ra-config");
  term::rig::ChatRigOptions o;
  o.write_config = false;
  o.folder = folder.path();
  term::rig::ChatRig rig(o);
  WriteConfig(rig.Root() / "CONFIG.RA", data, size);
  rig.SysopEsc();
  const int code = rig.Run(caller::EmulationKind::Ansi, [&] { rig.split_chat_mode.SplitChat(); });
  const bool full = size >= caller::RaConfig::kRecordSize;
  // A whole record is read and the chat ends with the sysop's Esc; a short one is a read error.
  if (full != (code == 0)) std::abort();
  if (full && rig.ra_config.Title().size() > 255) std::abort();
  // Nothing but the file this input wrote, at its length: the next input finds no other.
  const std::filesystem::directory_iterator files(folder.path());
  if (std::distance(files, std::filesystem::directory_iterator()) != 1 ||
      std::filesystem::file_size(rig.Root() / "CONFIG.RA") != size) {
    std::abort();
  }
  return 0;
}
