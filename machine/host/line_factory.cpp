/*
 * Turns a port's parsed setting into an open line device. open_line looks up the opener for the
 * line's kind in a table, runs it, and passes the result through the charset layer. The TCP, stdio
 * and descriptor openers build a StreamLine around a raw or telnet codec and give it the signal
 * watcher, while a serial line comes from its own function and takes no codec. Runtime errors on
 * the way come out as SettingError.
 */
#include "machine/host/line_factory.h"

#include <unistd.h>

#include <array>
#include <stdexcept>

#include "machine/host/charset_probe.h"
#include "machine/host/line_io.h"
#include "machine/host/serial_line.h"
#include "machine/host/stream_line.h"
#include "machine/host/tcp_endpoints.h"

namespace machine::host {
namespace {

std::unique_ptr<LineCodec> codec_for(const ComLine& line) {
  return line.telnet ? make_telnet_codec() : make_raw_codec();
}

// Each line mode's back-end, row for row with kLineModes.
using Opener = std::unique_ptr<LineDevice> (*)(const ComLine&, SignalWatcher*);
struct LineBackEnd {
  LineKind kind = LineKind::None;
  Opener open = nullptr;
};

// signals may be null, as open_line defaults it; the watcher is borrowed, so it must outlive the
// line.
std::unique_ptr<LineDevice> stream(std::unique_ptr<StreamLine> line, SignalWatcher* signals) {
  line->watch_signals(signals);
  return line;
}

constexpr std::array<LineBackEnd, kLineModes.size()> kBackEnds{{
    {LineKind::TcpListen,
     [](const ComLine& line, SignalWatcher* signals) -> std::unique_ptr<LineDevice> {
       // The listener is local to this call, so each open takes one caller.
       TcpListener listener(line.address, line.port);
       UniqueFd caller = listener.accept_caller(-1, signals);
       if (!caller.valid()) {
         throw std::runtime_error("no caller could be taken on " + line.address);
       }
       return stream(std::make_unique<StreamLine>(std::move(caller), codec_for(line)), signals);
     }},
    {LineKind::TcpConnect,
     [](const ComLine& line, SignalWatcher* signals) -> std::unique_ptr<LineDevice> {
       return stream(
           std::make_unique<StreamLine>(connect_tcp(line.address, line.port), codec_for(line)),
           signals);
     }},
    {LineKind::Stdio,
     [](const ComLine& line, SignalWatcher* signals) -> std::unique_ptr<LineDevice> {
       return stream(std::make_unique<StreamLine>(STDIN_FILENO, STDOUT_FILENO, codec_for(line)),
                     signals);
     }},
    {LineKind::Fd,
     [](const ComLine& line, SignalWatcher* signals) -> std::unique_ptr<LineDevice> {
       // Checked before the socket test, so that a closed descriptor is reported as not open
       // rather than as not a socket.
       if (!is_open_fd(line.fd)) {
         throw std::runtime_error("descriptor " + std::to_string(line.fd) + " is not open");
       }
       // Telnet is spoken on a socket; any other stream (a pipe, a terminal) is taken raw.
       if (line.telnet && !is_socket(line.fd)) {
         throw std::runtime_error("descriptor " + std::to_string(line.fd) +
                                  " is not a socket: fd:N,telnet takes a socket, fd:N,raw any "
                                  "stream");
       }
       return stream(std::make_unique<StreamLine>(UniqueFd(line.fd), codec_for(line),
                                                  StreamLine::AtClose::LeaveConnection),
                     signals);
     }},
    {LineKind::Serial,
     [](const ComLine& line, SignalWatcher* signals) -> std::unique_ptr<LineDevice> {
       return open_serial_line(line.path, signals);
     }},
}};

constexpr bool back_ends_match_rows() {
  for (std::size_t i = 0; i < kLineModes.size(); ++i) {
    // A row left out of kBackEnds is filled with LineKind::None and a null opener, so it fails to
    // match here and stops the build.
    if (kBackEnds.at(i).kind != kLineModes.at(i).kind) return false;
  }
  return true;
}
static_assert(back_ends_match_rows(), "kBackEnds: one back-end per row of kLineModes, in order");

std::unique_ptr<LineDevice> open_or_throw(const ComLine& line, SignalWatcher* signals) {
  if (line.kind == LineKind::None) return nullptr;
  // Row 0 serves the kind with value 1, so LineKind's values must run on from None at 0 in the
  // order of the rows.
  return kBackEnds.at(static_cast<std::size_t>(line.kind) - 1).open(line, signals);
}

}  // namespace

std::unique_ptr<LineDevice> open_line(const ComLine& line, const std::string& variable,
                                      SignalWatcher* signals) {
  try {
    return line_in_charset(open_or_throw(line, signals), line.charset);
  } catch (const std::runtime_error& e) {
    // Descriptor 7 closed under NATTERBY_COM1 reads "NATTERBY_COM1: descriptor 7 is not open".
    throw SettingError(variable + ": " + e.what());
  }
}

}  // namespace machine::host
