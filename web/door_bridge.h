#pragma once
// natterby-web's side of the sysop console protocol, on the server's event loop: one watching
// connection to every door for the overview (natterby-sysop's own door directory and links),
// and one attaching connection per browser tab that opened a node, whose frames go to that
// tab as they come.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/host/attach_protocol.h"
#include "machine/host/host_files.h"
#include "sysop/door_directory.h"
#include "sysop/door_link.h"
#include "web/door_trust.h"

namespace web {

namespace attach = machine::host::attach;

// Watches a descriptor it does not own for the loop.
class FdWatch {
 public:
  FdWatch(boost::asio::io_context& io, int fd);
  ~FdWatch();
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  void on_readable(std::function<void()> then);
  void on_writable(std::function<void()> then);

 private:
  boost::asio::posix::stream_descriptor descriptor_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Every door in the sysop folders, watched.
class DoorWatch {
 public:
  struct Handlers {
    std::function<void()> changed;  // a door's status, or the set of doors
    // Each status a door sends, its event in it (for the alerts).
    std::function<void(uint32_t pid, const attach::StatusReport&)> status;
    std::function<void(uint32_t pid, const attach::Tone&)> tone;
    std::function<void(uint32_t pid)> bell;
    std::function<void(uint32_t pid, const attach::StatusReport& last)> ended;
  };
  DoorWatch(boost::asio::io_context& io, DoorTrust trust, Handlers handlers);

  struct Door {
    uint32_t pid = 0;
    std::string path;
    attach::StatusReport status;
    std::optional<int32_t> seconds_left;
  };
  [[nodiscard]] std::vector<Door> doors() const;
  // The socket of the door on a node, or with a process id.
  [[nodiscard]] std::optional<std::string> path_of(uint32_t pid) const;

 private:
  struct Watched {
    std::unique_ptr<sysop::DoorLink> link;
    std::unique_ptr<FdWatch> watch;
  };
  void rescan();
  void watch_folders();
  void arm(Watched& w);
  void read(sysop::DoorLink* link);
  void poll_later();

  boost::asio::io_context& io_;
  DoorTrust trust_;
  sysop::DoorDirectory directory_;
  Handlers handlers_;
  std::vector<Watched> watched_;
  std::unique_ptr<FdWatch> folder_watch_;
  boost::asio::steady_timer poll_;
  bool polling_ = false;
};

// One tab's attaching connection to a door.
class AttachedDoor {
 public:
  struct Handlers {
    std::function<void(const attach::StatusReport&)> status;
    // Screen, ScreenUpdate and ShellOutput frames: the type byte, then the payload.
    std::function<void(std::string)> frame;
    std::function<void(const attach::Tone&)> tone;
    std::function<void()> bell;
    std::function<void()> shell_start;
    std::function<void()> shell_end;
    // The connection ended; why, when the door said or it could not be reached.
    std::function<void(std::string why)> closed;
  };
  AttachedDoor(boost::asio::io_context& io, machine::host::UniqueFd fd, Handlers handlers);

  void send_key(uint16_t code);
  void send_break();
  void send_shell_input(std::string_view bytes);
  void send_shell_window(int rows, int columns);
  // A tab that cannot keep up stops reading; the door then drops what it cannot send and
  // sends its screen whole once the tab reads again.
  void pause() { paused_ = true; }
  void resume();
  [[nodiscard]] const std::optional<attach::StatusReport>& status() const { return status_; }

 private:
  void read();
  void handle(const attach::Frame& frame);
  void queue(const std::string& frame);
  void flush();
  void close(std::string why);

  machine::host::UniqueFd fd_;
  Handlers handlers_;
  FdWatch watch_;
  attach::FrameDecoder decoder_;
  std::string out_;
  bool writing_ = false;
  bool reading_ = false;
  bool paused_ = false;
  bool closed_ = false;
  std::optional<attach::StatusReport> status_;
};

}  // namespace web
