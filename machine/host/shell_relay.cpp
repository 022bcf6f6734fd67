/*
 * Opens a pseudo-terminal and carries bytes between its master and a client's socket on one
 * background thread. The constructor starts that thread, which polls the eventfd written by
 * stop(), the master and the client. Shell output is read, framed and sent; client bytes pass
 * through the frame decoder and become shell input or a new window size. After the stop wake-up
 * the thread drains the remaining output, then sends the end frame if the client is still there.
 * The two atomics, lost_ and stopping_, are what it shares with the caller's thread.
 */
#include "machine/host/shell_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "machine/host/line_io.h"

namespace machine::host {
namespace {

using attach::MessageType;

// How long the shell's last words may take to reach a client that is slow to read.
constexpr int kLastWordsMs = 1000;

// When the size differs from the old one, the kernel sends SIGWINCH to the terminal's foreground
// process group.
void set_window(int fd, int rows, int columns) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  (void)::ioctl(fd, TIOCSWINSZ, &ws);
}

}  // namespace

PseudoTerminal open_pseudo_terminal(int rows, int columns) {
  int master = -1;
  int slave = -1;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(columns);
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    throw std::runtime_error(std::string("no pseudo-terminal for the shell: ") +
                             std::strerror(errno));
  }
  PseudoTerminal pty{UniqueFd(master), UniqueFd(slave)};
  // Close-on-exec keeps a started program from inheriting these two descriptors, while copies made
  // with dup2 do not carry the flag. Only the master becomes non-blocking, so the relay can read
  // until nothing is left and the shell's side still blocks as usual.
  for (const int fd : {master, slave}) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return pty;
}

ShellRelay::ShellRelay(int client_fd, attach::FrameDecoder& decoder, UniqueFd master)
    : client_fd_(client_fd),
      decoder_(decoder),
      master_(std::move(master)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_.valid()) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  // The thread takes no signal: they are the program's, whose wait for the shell looks at them.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  // A new thread inherits its creator's signal mask, so everything is blocked just around this
  // line.
  thread_ = std::thread([this] { run(); });
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

ShellRelay::~ShellRelay() {
  stop();
}

void ShellRelay::stop() {
  // A second call, such as the destructor's after an explicit stop(), finds the thread already
  // joined.
  if (!thread_.joinable()) return;
  // Set before the eventfd is written, so that the thread woken by it already limits its waits in
  // send().
  stopping_.store(true);
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void ShellRelay::run() {
  std::string start;
  attach::put_empty(start, MessageType::ShellStart);
  if (!send(std::move(start))) lost_.store(true);
  for (;;) {
    // poll ignores negative descriptors, so a closed master or a lost client drops out while the
    // indexes stay fixed; left in, its hang-up would be reported on every turn and the loop would
    // spin.
    std::array<pollfd, 3> fds{pollfd{wake_.get(), POLLIN, 0},
                              pollfd{master_.valid() ? master_.get() : -1, POLLIN, 0},
                              pollfd{lost_.load() ? -1 : client_fd_, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      while (relay_output()) {
      }
    }
    if (fds[2].revents != 0) take_client_input();
  }
  // The shell has ended: what it wrote last, then the end.
  while (relay_output()) {
  }
  std::string end;
  attach::put_empty(end, MessageType::ShellEnd);
  if (!lost_.load()) (void)send(std::move(end));
}

// One read of the shell's output, sent on; false when there is nothing more for now.
bool ShellRelay::relay_output() {
  if (!master_.valid() || lost_.load()) return false;
  std::array<uint8_t, 4096> buf{};
  const IoResult r = read_some(master_.get(), buf);
  if (r.outcome == IoOutcome::WouldBlock) return false;
  if (r.outcome == IoOutcome::Closed) {  // EIO: every copy of the shell's side is closed
    // lost_ stays false here: the client is still connected and is due its ShellEnd.
    master_.reset();
    return false;
  }
  std::string frame;
  attach::put_bytes(frame, MessageType::ShellOutput,
                    std::string_view(reinterpret_cast<const char*>(buf.data()), r.bytes));
  if (!send(std::move(frame))) lost_.store(true);
  return !lost_.load();
}

bool ShellRelay::send(std::string frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const auto* data = reinterpret_cast<const uint8_t*>(frame.data()) + done;
    const IoResult r = send_some(client_fd_, std::span(data, frame.size() - done));
    if (r.outcome == IoOutcome::Closed) return false;
    if (r.outcome == IoOutcome::Moved) {
      done += r.bytes;
      continue;
    }
    // A client slow to read holds up only the shell; once the shell has ended, not for long.
    pollfd p{client_fd_, POLLOUT, 0};
    // The limit applies to each wait, not to the frame: a client that takes some bytes in time
    // gets a fresh 1000 ms for the rest.
    if (::poll(&p, 1, stopping_.load() ? kLastWordsMs : -1) <= 0 && stopping_.load()) return false;
  }
  return true;
}

void ShellRelay::take_client_input() {
  std::array<uint8_t, 4096> buf{};
  const IoResult r = read_some(client_fd_, buf);
  if (r.outcome == IoOutcome::WouldBlock) return;
  if (r.outcome == IoOutcome::Closed) {
    // Nobody is there to type: the shell is hung up, and ends.
    lost_.store(true);
    master_.reset();
    return;
  }
  for (std::size_t i = 0; i < r.bytes; ++i) {
    const auto frame = decoder_.feed(buf.at(i));
    if (decoder_.failed()) {
      lost_.store(true);
      master_.reset();
      return;
    }
    // Bytes are still decoded after the shell's side has closed, which keeps the caller's decoder
    // in step with the socket.
    if (!frame || !master_.valid()) continue;
    if (frame->type == static_cast<uint8_t>(MessageType::ShellInput)) {
      std::size_t done = 0;
      while (done < frame->payload.size() && master_.valid() && !stopping_.load()) {
        const auto* data = reinterpret_cast<const uint8_t*>(frame->payload.data()) + done;
        const IoResult w = write_some(master_.get(), std::span(data, frame->payload.size() - done));
        if (w.outcome == IoOutcome::Closed) break;
        if (w.outcome == IoOutcome::Moved) {
          done += w.bytes;
        } else {
          // A shell that is not reading leaves the terminal full; the short wait brings the loop
          // back to check stopping_, so stop() can join.
          pollfd p{master_.get(), POLLOUT, 0};
          (void)::poll(&p, 1, 100);
        }
      }
    } else if (frame->type == static_cast<uint8_t>(MessageType::ShellWindow)) {
      if (const auto size = attach::read_shell_window(frame->payload)) {
        set_window(master_.get(), size->rows, size->columns);
      }
    }
  }
}

}  // namespace machine::host
