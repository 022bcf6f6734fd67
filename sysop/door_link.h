#pragma once
// natterby-sysop's connection to one door's console: what the door last said of itself, its
// screen while attached, and the keys and mode the sysop sends it.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/attach_protocol.h"
#include "machine/host/host_files.h"

namespace sysop {

namespace attach = machine::host::attach;
using SteadyTime = std::chrono::steady_clock::time_point;

// What came from the door in one look.
struct LinkEvent {
  enum class Kind { Status, Screen, Tone, Bell, ShellStart, ShellOutput, ShellEnd };
  Kind kind = Kind::Status;
  machine::DoorEvent door_event = machine::DoorEvent::Changed;  // Status
  attach::Tone tone;                                            // Tone
  std::string bytes;                                            // ShellOutput
};

class DoorLink {
 public:
  // Says hello at once, asking for mode.
  DoorLink(std::string path, machine::host::UniqueFd fd, attach::ViewMode mode);

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& path() const { return path_; }
  void set_path(std::string path) { path_ = std::move(path); }

  // Reads what the door sent; the events, oldest first.
  std::vector<LinkEvent> take();
  // Writes what waits to go; false when nothing more can go now.
  void flush();
  [[nodiscard]] bool has_output() const { return sent_ < out_.size(); }

  void set_mode(attach::ViewMode mode);
  void send_key(uint16_t code);
  void send_break();
  void send_shell_input(std::string_view bytes);
  void send_shell_window(int rows, int columns);

  // The door has closed the connection (or it broke, or it refused us).
  [[nodiscard]] bool closed() const { return closed_; }
  // The door said who it is.
  [[nodiscard]] const std::optional<attach::ServerHello>& hello() const { return hello_; }
  [[nodiscard]] const std::optional<attach::StatusReport>& status() const { return status_; }
  // When the status came, for the time left as it runs down.
  [[nodiscard]] SteadyTime status_time() const { return status_time_; }
  [[nodiscard]] std::optional<int32_t> seconds_left(SteadyTime now) const;
  [[nodiscard]] const std::optional<attach::ScreenImage>& screen() const { return screen_; }
  [[nodiscard]] attach::ViewMode mode() const { return mode_; }
  // Why the door turned us away, when it did.
  [[nodiscard]] const std::string& refusal() const { return refusal_; }

 private:
  void handle(const attach::Frame& frame, std::vector<LinkEvent>& events);
  void queue(std::string frame);

  std::string path_;
  machine::host::UniqueFd fd_;
  attach::FrameDecoder decoder_;
  std::string out_;
  std::size_t sent_ = 0;
  bool closed_ = false;
  attach::ViewMode mode_;
  std::optional<attach::ServerHello> hello_;
  std::optional<attach::StatusReport> status_;
  SteadyTime status_time_{};
  std::optional<attach::ScreenImage> screen_;
  std::string refusal_;
};

}  // namespace sysop
