#include "machine/host/line_factory.h"

#include <unistd.h>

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

std::unique_ptr<StreamLine> open_stream(const ComLine& line, SignalWatcher* signals) {
  switch (line.kind) {
    case LineKind::TcpListen: {
      TcpListener listener(line.address, line.port);
      UniqueFd caller = listener.accept_caller(-1, signals);
      if (!caller.valid()) throw std::runtime_error("no caller could be taken on " + line.address);
      return std::make_unique<StreamLine>(std::move(caller), codec_for(line));
    }
    case LineKind::TcpConnect:
      return std::make_unique<StreamLine>(connect_tcp(line.address, line.port), codec_for(line));
    case LineKind::Stdio:
      return std::make_unique<StreamLine>(STDIN_FILENO, STDOUT_FILENO, codec_for(line));
    case LineKind::Fd:
      if (!is_open_fd(line.fd)) {
        throw std::runtime_error("descriptor " + std::to_string(line.fd) + " is not open");
      }
      return std::make_unique<StreamLine>(UniqueFd(line.fd), codec_for(line),
                                          StreamLine::AtClose::LeaveConnection);
    case LineKind::None:
    case LineKind::Serial:
      break;
  }
  return nullptr;
}

std::unique_ptr<LineDevice> open_or_throw(const ComLine& line, SignalWatcher* signals) {
  if (line.kind == LineKind::None) return nullptr;
  if (line.kind == LineKind::Serial) return open_serial_line(line.path, signals);
  auto stream = open_stream(line, signals);
  stream->watch_signals(signals);
  return stream;
}

}  // namespace

std::unique_ptr<LineDevice> open_line(const ComLine& line, const std::string& variable,
                                      SignalWatcher* signals) {
  try {
    return line_in_charset(open_or_throw(line, signals), line.charset);
  } catch (const std::runtime_error& e) {
    throw SettingError(variable + ": " + e.what());
  }
}

bool line_uses_stdio(const ComLine& line) {
  return line.kind == LineKind::Stdio || (line.kind == LineKind::Fd && line.fd <= STDERR_FILENO);
}

}  // namespace machine::host
