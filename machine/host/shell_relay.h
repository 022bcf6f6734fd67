#pragma once
// The sysop's shell for an attached client: a pseudo-terminal the shell runs on, and a thread
// that carries it to and from the client's socket while the program waits for the shell.
//
// The thread touches only the pseudo-terminal's master, the client's socket and the client's
// frame decoder, which nothing else touches while the shell runs (the program is waiting in
// exec). It sends the shell's output as ShellOutput frames, writes ShellInput to the shell and
// sets the terminal's size from ShellWindow; other frames wait for the shell to end and are
// dropped. A client that goes away hangs the shell up.

#include <atomic>
#include <optional>
#include <thread>

#include "machine/host/attach_protocol.h"
#include "machine/host/host_files.h"

namespace machine::host {

struct PseudoTerminal {
  UniqueFd master;  // the door's side
  UniqueFd slave;   // the shell's terminal
};
// Throws std::runtime_error when the system has none to give.
PseudoTerminal open_pseudo_terminal(int rows, int columns);

class ShellRelay {
 public:
  // Starts carrying; the client's queue must be out first, as the thread writes the socket.
  ShellRelay(int client_fd, attach::FrameDecoder& decoder, UniqueFd master);
  // Stops, as stop() does.
  ~ShellRelay();
  ShellRelay(const ShellRelay&) = delete;
  ShellRelay& operator=(const ShellRelay&) = delete;

  // The shell has ended: its last output and ShellEnd go, and the thread ends.
  void stop();
  // The client went away, or its stream broke, while the shell ran.
  [[nodiscard]] bool client_lost() const { return lost_.load(); }

 private:
  void run();
  bool send(std::string frame);
  void take_client_input();
  bool relay_output();

  int client_fd_;
  attach::FrameDecoder& decoder_;
  UniqueFd master_;
  UniqueFd wake_;  // eventfd: stop
  std::atomic<bool> lost_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace machine::host
