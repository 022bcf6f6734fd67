#pragma once
// The sysop console protocol: what a door's attachable console and the sysop's client,
// natterby-sysop, say to each other on the console's Unix socket (docs/sysop-console.md).
//
// Every message is a frame: a type byte, the payload's length (32 bits, little-endian) and the
// payload. Numbers in payloads are little-endian; texts are a length byte and code page 437
// bytes. A receiver ignores frame types it does not know and payload bytes after the fields it
// knows, so a minor version may add both; a new major version is refused at the hello.
//
// FrameDecoder takes the stream a byte at a time, so a frame split over any number of reads
// comes out whole. It does no I/O and keeps no clock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machine/console_backend.h"
#include "machine/door_status.h"

namespace machine::host::attach {

inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 1;
inline constexpr uint16_t kVersion = (kVersionMajor << 8) | kVersionMinor;
// The first version, whose status knows neither the mail invitation nor the page's outcome.
inline constexpr uint16_t kVersion10 = 0x0100;
// Longer frames are not from a peer that speaks the protocol.
inline constexpr uint32_t kMaxPayload = 1U << 20;

enum class MessageType : uint8_t {
  // From the door.
  Hello = 0x01,
  Status = 0x02,
  Screen = 0x03,
  ScreenUpdate = 0x04,
  Tone = 0x05,
  Bell = 0x06,
  Refused = 0x07,
  ShellStart = 0x10,
  ShellOutput = 0x11,
  ShellEnd = 0x12,
  // From a client.
  ClientHello = 0x81,
  Mode = 0x82,
  Key = 0x83,
  CtrlBreak = 0x84,
  ShellInput = 0x90,
  ShellWindow = 0x91,
};

struct Frame {
  uint8_t type = 0;
  std::string payload;
};

class FrameDecoder {
 public:
  // Takes one byte of the stream; gives the frame it completes, if it does.
  std::optional<Frame> feed(uint8_t byte);
  // A frame announced a payload beyond kMaxPayload: the stream is not to be trusted, and the
  // decoder takes nothing more.
  [[nodiscard]] bool failed() const { return state_ == State::Failed; }
  // Part of a frame has come and the rest not yet.
  [[nodiscard]] bool holding() const { return state_ != State::Type; }

 private:
  enum class State { Type, Length, Payload, Failed };
  State state_ = State::Type;
  uint8_t type_ = 0;
  uint32_t length_ = 0;
  int length_bytes_ = 0;
  std::string payload_;
};

// What a client wants of the door: its status only (the overview), or its screen too.
enum class ViewMode : uint8_t { Watch = 0, Attach = 1 };

struct ServerHello {
  uint16_t version = kVersion;
  uint32_t pid = 0;
};

struct ClientHello {
  uint16_t version = kVersion;
  ViewMode mode = ViewMode::Watch;
};

// The door's status as a client sees it: times are counted from when the message was sent.
// A phase or page outcome this reader does not know is Other; what a 1.0 door does not send
// is left out (nullopt).
struct StatusReport {
  DoorEvent event = DoorEvent::Changed;
  DoorPhase phase = DoorPhase::Starting;
  bool caller_known = false;
  bool local = true;
  uint16_t node = 0;
  int32_t baud = 0;
  int16_t access_level = 0;
  std::optional<int32_t> seconds_left;
  std::optional<int16_t> exit_code;
  std::string user_name;
  std::string alias;
  std::string page_reason;
  // 1.1: how the call's last page ended, how long ago it started, and how many clients are
  // attached to the door's screen.
  PageOutcome page_outcome = PageOutcome::None;
  std::optional<uint32_t> page_age_s;
  std::optional<int> attached;
};

// The status as reported at machine time now, with that many clients attached.
StatusReport report_of(const DoorStatus& status, DoorEvent event, Micros now, int attached = 0);

// A whole text screen: cells are (character, attribute) pairs row by row.
struct ScreenImage {
  int columns = 0;
  int rows = 0;
  bool monochrome = false;
  int cursor_column = 0;
  int cursor_row = 0;
  uint16_t cursor_shape = 0x0607;
  std::string cells;

  [[nodiscard]] VideoView view() const;
  [[nodiscard]] bool operator==(const ScreenImage&) const = default;
};

ScreenImage image_of(const VideoView& view);

// Cells that changed, and the cursor as it stands.
struct CellRun {
  uint16_t first_cell = 0;  // index of the run's first cell, row by row
  std::string cells;        // (character, attribute) pairs
};
struct ScreenChanges {
  int cursor_column = 0;
  int cursor_row = 0;
  uint16_t cursor_shape = 0x0607;
  std::vector<CellRun> runs;
};

// What turns before into after; both have after's size. Runs a few cells apart are joined,
// as a run's own header costs as much as two cells.
ScreenChanges changes_between(std::span<const uint8_t> before, const VideoView& after);
// False, and the image untouched, when a run falls outside it.
bool apply(ScreenImage& image, const ScreenChanges& changes);

struct Tone {
  int64_t at_us = 0;  // the door's machine time
  uint32_t freq_hz = 0;
};

// ---- Encoding: each appends one whole frame to out. ----
void put_hello(std::string& out, const ServerHello& hello);
void put_client_hello(std::string& out, const ClientHello& hello);
// For a client of version 1.0, a phase that version does not know is sent as the one nearest.
void put_status(std::string& out, const StatusReport& status, uint16_t client_version = kVersion);
void put_screen(std::string& out, const ScreenImage& screen);
void put_screen_update(std::string& out, const ScreenChanges& changes);
void put_tone(std::string& out, const Tone& tone);
void put_mode(std::string& out, ViewMode mode);
void put_key(std::string& out, uint16_t code);
void put_bytes(std::string& out, MessageType type, std::string_view bytes);
void put_shell_window(std::string& out, int rows, int columns);
// A frame with no payload (Bell, CtrlBreak, ShellStart, ShellEnd).
void put_empty(std::string& out, MessageType type);

// ---- Decoding payloads: nullopt when a payload is too short or out of range. ----
std::optional<ServerHello> read_hello(std::string_view payload);
std::optional<ClientHello> read_client_hello(std::string_view payload);
std::optional<StatusReport> read_status(std::string_view payload);
std::optional<ScreenImage> read_screen(std::string_view payload);
std::optional<ScreenChanges> read_screen_update(std::string_view payload);
std::optional<Tone> read_tone(std::string_view payload);
std::optional<ViewMode> read_mode(std::string_view payload);
std::optional<uint16_t> read_key(std::string_view payload);
struct WindowSize {
  int rows = 0;
  int columns = 0;
};
std::optional<WindowSize> read_shell_window(std::string_view payload);
// Refused and the shell's bytes are the payload as it stands.

}  // namespace machine::host::attach
