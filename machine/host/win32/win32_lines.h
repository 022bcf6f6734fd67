#pragma once
// Caller's lines on Windows: a socket (TCP, or the one a BBS hands over in DOOR32.SYS), the
// process's standard input and output, or a COM port, behind the LineDevice interface.

#include <winsock2.h>

#include <memory>
#include <string>

#include "machine/door_status.h"
#include "machine/host/line_codec.h"
#include "machine/host/signal_watcher.h"
#include "machine/line_device.h"

namespace machine::host {

// What closing a line does to its connection: end it, or leave it to the BBS that handed it.
enum class LineClose { EndConnection, LeaveConnection };

// The line on a connected socket. Throws std::runtime_error saying why when the handle is not
// a socket of this process.
std::unique_ptr<LineDevice> make_socket_line(SOCKET socket, std::unique_ptr<LineCodec> codec,
                                             LineClose at_close, SignalWatcher* signals);

// The line on a COM port's handle; checked to be one (GetFileType, GetCommState). keep_setup:
// the BBS's speed and DTR stay as the BBS set them.
std::unique_ptr<LineDevice> make_com_line(HANDLE port, bool owned, bool keep_setup);

// The process's standard input and output, as a BBS that runs a door on pipes gives them.
std::unique_ptr<LineDevice> make_stdio_line(std::unique_ptr<LineCodec> codec);

// A line a door program hands over from DOOR32.SYS: type 2 an inherited socket, type 1 an
// inherited COM handle. Nothing when the handle is not what the type says; the reason goes to
// standard error in one line.
std::unique_ptr<LineDevice> open_handed_line(const LineHandoffRequest& request,
                                             SignalWatcher* signals);

// Sockets can be used while one of these lives.
class WinsockUse {
 public:
  WinsockUse();
  ~WinsockUse();
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;

 private:
  bool started_ = false;
};

}  // namespace machine::host
