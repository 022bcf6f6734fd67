#pragma once
// The sysop's console served on a Unix socket in the sysop folder, for a door with no terminal
// of its own: natterby-sysop clients watch the door's status, attach to its screen and type on
// its keyboard (docs/sysop-console.md).
//
// Many clients at once; keys from any of them count. Only the door's own user, and members of
// the sysop group, may connect (the kernel's peer credentials); anyone else gets a refusal,
// logged when a log is given. Connections that have not said hello are few and short-lived
// (the oldest makes room for a new one, and each is closed after hello_time); the sysop
// group's members are refused past a limit, and the door's own user never is: past the
// limit its newest client takes the place of its oldest one. A client that stops reading never
// holds the door up: what it has not taken is dropped once it passes a bound, and it gets a fresh
// whole screen when it reads again. With nobody attached, showing the screen costs nothing.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "machine/console_backend.h"
#include "machine/speaker_sink.h"

namespace machine::host {

struct AttachOptions {
  std::string folder;                // the sysop folder, prepared
  std::optional<gid_t> sysop_group;  // whose members may attach too
  // Where refusals are told, a line each; none when standard error is the caller's.
  std::function<void(const std::string&)> log;
  // Where the last screen's text goes when the program ends; none for nowhere.
  std::function<void(const std::string&)> last_screen;
  // A connection that has not said hello by then is closed.
  std::chrono::milliseconds hello_time{5000};
};

class AttachConsole : public ConsoleBackend {
 public:
  // Where the speaker's tones go so that clients hear them too.
  virtual SpeakerSink& tone_relay() = 0;
  // The socket's path as it stands.
  [[nodiscard]] virtual std::string socket_path() const = 0;
  [[nodiscard]] virtual int clients() const = 0;
};

// Throws std::runtime_error with a message for the sysop when the socket cannot be had.
std::unique_ptr<AttachConsole> make_attach_console(const AttachOptions& options);

// A speaker that sounds in two places: the door's own sink (may be none) and a relay.
std::unique_ptr<SpeakerSink> make_tee_speaker(std::unique_ptr<SpeakerSink> first,
                                              SpeakerSink& second);

}  // namespace machine::host
