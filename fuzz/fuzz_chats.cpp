// Both chats fed any keys from both sides, in any emulation: no crash, no access out of
// bounds, the windows' text positions within their frames, and afterwards ChatActive clear
// and no line left open in either window.
//
// Input: one byte choosing the chat (bit 0) and the emulation (bits 1-2), then pairs of
// bytes. The first of a pair says who types (bit 7: the sysop), whether a sysop's key is an
// extended key (bit 6) and how many milliseconds after the previous key it comes (bits 0-5);
// the second is the character, the scan code or the caller's byte.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "machine/scan_codes.h"
#include "testing/chat_rig.h"

namespace {

namespace key = machine::key;

uint16_t LocalKey(uint8_t c) {
  return c < 0x80 ? key::for_char(c) : c;
}

// Drive C: for every input, with its CONFIG.RA: a chat writes nothing there, which each input
// checks, so none finds what another left.
struct ConfigFolder : machine::rig::TempFolder {
  ConfigFolder() : TempFolder("natterby-chat") {
    const term::rig::ChatRigOptions o;
    term::rig::WriteChatConfig(path(), o.title, o.sysop);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 2049) return 0;
  const bool split = (data[0] & 1) != 0;
  const auto emulation = static_cast<caller::EmulationKind>((data[0] >> 1) & 3);
  static const ConfigFolder folder;
  term::rig::ChatRigOptions o;
  o.folder = folder.path();
  o.write_config = false;
  term::rig::ChatRig rig(o);
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint8_t who = data[i];
    const uint8_t value = data[i + 1];
    rig.Pause(machine::Micros{1'000 * (who & 0x3F)});
    if ((who & 0x80) == 0) {
      rig.Caller(std::string(1, static_cast<char>(value)));
    } else if ((who & 0x40) != 0) {
      rig.SysopKey(key::extended(value));
    } else {
      rig.SysopKey(LocalKey(value));
    }
  }
  // Enough Esc presses, well apart, to end a chat whose first ones a key sequence or a code
  // took in; a chat that still runs ends when the caller's time is up.
  for (int i = 0; i < 4; ++i) rig.Pause(machine::Micros{200'000}).SysopEsc();
  rig.Run(emulation, [&] {
    rig.time.SetDeadline(600);
    if (split) {
      rig.split_chat_mode.SplitChat();
    } else {
      rig.line_chat_mode.LineChat();
    }
  });
  if (rig.chat.ChatActive) std::abort();
  for (const uint8_t w : {term::SplitChatMode::kSysopWindow, term::SplitChatMode::kCallerWindow}) {
    const term::ChatWindow& window = rig.split_chat_mode.Window(w);
    if (window.x < 1 || window.x > 79 || window.y < 1 || window.y > 8) std::abort();
    // The chat's end finishes what either side left open.
    if (!window.line.empty()) std::abort();
  }
  const std::filesystem::directory_iterator files(o.folder);
  if (std::distance(files, std::filesystem::directory_iterator()) != 1) std::abort();
  return 0;
}
