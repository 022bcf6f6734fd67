#pragma once
// The machine's settings, read from NATTERBY_* environment variables.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/config.h"
#include "machine/line_modes.h"

namespace machine {

enum class ConsoleKind { Auto, Terminal, Headless, Attach };
// Where the speaker sounds: nowhere, the console's bell, a WAV file, or the sound card (with
// the bell where no card can be opened).
enum class SpeakerKind { None, Bell, Wav, Alsa };

// The character set of a caller's terminal, or asked of the terminal when the line opens.
enum class CallerCharset { Cp437, Utf8, Auto };

struct ComLine {
  LineKind kind = LineKind::None;
  std::string address;  // TcpListen: the address to listen on; TcpConnect: the host
  uint16_t port = 0;    // TcpListen, TcpConnect
  int fd = -1;          // Fd: the inherited descriptor
  std::string path;     // Serial: the device
  bool telnet = false;  // the line speaks the telnet protocol
  CallerCharset charset = CallerCharset::Cp437;  // the caller's terminal's
};

struct HostSettings {
  ConsoleKind console = ConsoleKind::Auto;
  std::array<ComLine, 4> com_lines{};
  std::string key_script;   // headless console: the keys it types
  bool keys_given = false;  // NATTERBY_KEYS is set: the headless console, whatever else
  SpeakerKind speaker = SpeakerKind::Alsa;
  std::string speaker_target = "default";  // the WAV file's path, or the ALSA device
  // The program and its arguments run when a page starts; empty for none.
  std::vector<std::string> page_command;
  // Callers' terminals' character set: every line's default, and that of a handed-over line.
  CallerCharset charset = CallerCharset::Cp437;
  // The folder where each call that reaches a chat leaves its log; none when empty.
  std::string chat_log_folder;
};

struct Settings {
  MachineConfig machine;
  HostSettings host;
};

// A setting that cannot be used: the message names the variable and the accepted forms.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads every NATTERBY_* setting through lookup; throws SettingError on the first bad one.
Settings read_settings(const EnvLookup& lookup);
// The same from the process environment.
Settings read_settings_from_environment();

// One row per setting, in the README's words (Markdown): the variable (the first and last of a
// numbered run such as NATTERBY_COM1 .. NATTERBY_COM4), its accepted forms, its default and
// what it is for.
struct SettingInfo {
  const char* name;
  const char* last;  // nullptr for a single variable
  const char* accepted;
  const char* fallback;
  const char* meaning;
};
const std::vector<SettingInfo>& setting_table();
// The accepted forms of the setting whose row starts with name, as a message gives them.
std::string setting_forms(std::string_view name);
// The README's settings table, header included.
std::string settings_readme_table();

}  // namespace machine
