// A caller's bytes of any kind in both chats, each chat ended by the sysop's shell key and
// Esc: the block the shell puts back is the block it saved, cell for cell, with the cursor and
// attribute; DOS is asked to run nothing but the command interpreter and to delete nothing but
// the dump; the folder holds afterwards just what it held before.
//
// The command interpreter is not on the machine's only drive, so the shell's start fails and a
// key ends its error wait: the whole key runs, with no host program started.
//
// Input: one byte whose bits 0-1 are the caller's emulation and bit 2 puts the split-screen
// chat first, then the caller's bytes, the first half for the first chat and the rest for the
// second.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "machine/dos/dos_system.h"
#include "machine/scan_codes.h"
#include "term/screen_dump.h"
#include "testing/chat_rig.h"

namespace {

namespace fs = std::filesystem;
namespace key = machine::key;
using machine::Micros;

constexpr uint8_t kF3 = 0x3D;
constexpr std::size_t kPacket = 16;  // bytes the caller's terminal sends at once

std::map<std::string, uintmax_t> Listing(const fs::path& folder) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = fs::file_size(entry.path());
  }
  return files;
}

bool IsDumpName(const std::string& dos_path) {
  const std::size_t slash = dos_path.rfind('\\');
  const std::string name = dos_path.substr(slash == std::string::npos ? 0 : slash + 1);
  return name.size() == 8 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Drive C: with its CONFIG.RA.
struct ConfigFolder : machine::rig::TempFolder {
  ConfigFolder() : TempFolder("natterby-shell") {
    const term::rig::ChatRigOptions o;
    term::rig::WriteChatConfig(path(), o.title, o.sysop);
  }
};

// The caller's bytes, then F3, a key for the shell's error wait, and Esc presses to end the
// chat; the time the next chat may start.
Micros ScriptChat(term::rig::ChatRig& rig, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); i += kPacket) rig.Caller(bytes.substr(i, kPacket));
  rig.Pause(Micros{300'000}).SysopKey(key::function_key(3)).Sysop("x");
  rig.Pause(Micros{1'200'000});  // the thank-you line's 800 ms, and the block put back
  for (int i = 0; i < 4; ++i) rig.Pause(Micros{200'000}).SysopEsc();
  return rig.Pause(Micros{500'000}).ScriptTime();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2049) return 0;
  const auto emulation = static_cast<caller::EmulationKind>(data[0] & 3);
  const bool split_first = (data[0] & 4) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t half = bytes.size() / 2;

  // One folder for every input: each input checks that it leaves the folder as it found it.
  static const ConfigFolder folder;
  term::rig::ChatRigOptions o;
  o.folder = folder.path();
  o.write_config = false;
  term::rig::ChatRig rig(o);
  const std::string comspec = rig.t().m().dos().getenv("COMSPEC").value_or("");
  const std::map<std::string, uintmax_t> before = Listing(rig.Root());
  const Micros second = ScriptChat(rig, bytes.substr(0, half));
  ScriptChat(rig, bytes.substr(half));

  rig.Run(emulation, [&] {
    rig.time.SetDeadline(600);  // a chat that never ends ends with the caller's time
    rig.in.AddHotKey(kF3, [&] {
      const term::ScreenBlock saved = rig.out.SaveBlock(10, 10, 47, 12);
      rig.shell.ShellToDos();
      const term::ScreenBlock back = rig.out.SaveBlock(10, 10, 47, 12);
      if (back.cells != saved.cells || back.cursor.column != saved.cursor.column ||
          back.cursor.row != saved.cursor.row || back.cursor.attribute != saved.cursor.attribute) {
        std::abort();
      }
    });
    for (const bool split : {split_first, !split_first}) {
      if (split) {
        rig.split_chat_mode.SplitChat();
      } else {
        rig.line_chat_mode.LineChat();
      }
      // Esc presses the chat did not need are not the next chat's.
      while (rig.t().m().now() < second) {
        while (rig.crt.KeyPressed()) rig.crt.ReadKey();
        rig.crt.Delay(20);
      }
    }
  });

  for (const machine::DosAction& a : rig.t().m().trace().dos_actions) {
    const bool interpreter = a.kind == machine::DosAction::Kind::Exec && a.path == comspec;
    const bool dump = a.kind == machine::DosAction::Kind::Delete && IsDumpName(a.path);
    if (!interpreter && !dump) std::abort();
  }
  if (Listing(rig.Root()) != before) std::abort();
  return 0;
}
