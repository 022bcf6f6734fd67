// line_factory.h on Windows: what a NATTERBY_COMn setting attaches to a port, and the lines a
// BBS hands over in DOOR32.SYS.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "machine/host/charset_probe.h"
#include "machine/host/line_factory.h"
#include "machine/host/win32/win32_handles.h"
#include "machine/host/win32/win32_lines.h"

namespace machine::host {
namespace {

std::unique_ptr<LineCodec> codec_for(const ComLine& line) {
  return line.telnet ? make_telnet_codec() : make_raw_codec();
}

std::string socket_error() {
  return win32::error_text(static_cast<DWORD>(::WSAGetLastError()));
}

// Owns the list getaddrinfo allocates; copying is deleted because two owners would free it twice.
// AF_UNSPEC lets a name give both IPv4 and IPv6 addresses, which is why both users walk the list.
struct Addresses {
  addrinfo* list = nullptr;
  Addresses(const std::string& host, uint16_t port, bool passive) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
      throw std::runtime_error("'" + host + "' cannot be resolved: " + socket_error());
    }
  }
  ~Addresses() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
  Addresses(const Addresses&) = delete;
  Addresses& operator=(const Addresses&) = delete;
};

// Waits for one caller on address:port; a signal that ends the run ends the wait.
SOCKET accept_caller(const std::string& address, uint16_t port, SignalWatcher* signals) {
  const Addresses found(address, port, true);
  SOCKET listener = INVALID_SOCKET;
  // The first address that can be bound and listened on is taken, and the rest are not tried.
  for (addrinfo* a = found.list; a != nullptr; a = a->ai_next) {
    listener = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, 0);
    if (listener == INVALID_SOCKET) continue;
    // Must be set before bind: it keeps another socket from binding the same port with
    // SO_REUSEADDR while this one listens.
    const BOOL exclusive = TRUE;
    (void)::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                       reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (::bind(listener, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 &&
        ::listen(listener, 1) == 0) {
      break;
    }
    ::closesocket(listener);
    // Back to the invalid value, so that after the loop it tells that no address worked.
    listener = INVALID_SOCKET;
  }
  if (listener == INVALID_SOCKET) {
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                             socket_error());
  }
  // WSAEventSelect also makes the listener non-blocking, so accept below returns WSAEWOULDBLOCK
  // instead of holding the thread where a signal could not end the wait.
  const win32::UniqueHandle ready = win32::make_event();
  (void)::WSAEventSelect(listener, ready.get(), FD_ACCEPT);
  // Without a signal watcher the second slot is null and the wait counts only the first.
  HANDLE waits[2] = {ready.get(),
                     signals != nullptr ? win32::wake_as_handle(signals->wake_fd()) : nullptr};
  SOCKET caller = INVALID_SOCKET;
  for (;;) {
    // accept is tried before each wait and again after the event is reset, so a caller who arrives
    // between the wait's end and the reset is still found. An error other than WSAEWOULDBLOCK
    // leaves the loop with no caller and is thrown below.
    caller = ::accept(listener, nullptr, nullptr);
    if (caller != INVALID_SOCKET || ::WSAGetLastError() != WSAEWOULDBLOCK) break;
    (void)::WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, FALSE, INFINITE);
    (void)::ResetEvent(ready.get());
    if (signals != nullptr) {
      // Being woken is not enough to stop: without an end code the loop goes back to accept. The
      // listener is a plain handle, so it is closed by hand before the throw.
      if (const auto code = signals->end_code()) {
        ::closesocket(listener);
        throw RunEndRequested{*code};
      }
    }
  }
  ::closesocket(listener);
  if (caller == INVALID_SOCKET) throw std::runtime_error("no caller could be taken on " + address);
  // An accepted socket has its listener's events: the line sets its own.
  (void)::WSAEventSelect(caller, nullptr, 0);
  // Clearing the events does not make the socket blocking again, while connect_tcp returns a
  // blocking one; make_socket_line is given both kinds.
  return caller;
}

SOCKET connect_tcp(const std::string& host, uint16_t port) {
  const Addresses found(host, port, false);
  for (addrinfo* a = found.list; a != nullptr; a = a->ai_next) {
    const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, 0);
    if (s == INVALID_SOCKET) continue;
    // A blocking connect: the next address is tried only once this one has failed.
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return s;
    ::closesocket(s);
  }
  throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port) + ": " +
                           socket_error());
}

// "COM1" or "\\.\COM12": the port by its device name.
HANDLE open_port(const std::string& name) {
  std::string device = name;
  // COM10 and above open only with the device prefix, so "COM12" becomes "\\.\COM12"; a name that
  // has it already is left alone.
  if (!device.starts_with("\\\\.\\")) device = "\\\\.\\" + device;
  // The share mode of 0 makes another open of the port fail while this handle is open. The
  // overlapped flag is what lets the line's reader wait for port events while its writer sends.
  HANDLE h = ::CreateFileW(win32::widen(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("'" + name +
                             "' cannot be opened: " + win32::error_text(::GetLastError()));
  }
  return h;
}

// Each line mode's back-end on Windows, row for row with kLineModes.
using Opener = std::unique_ptr<LineDevice> (*)(const ComLine&, SignalWatcher*);
// The kind serves only the compile-time check; at run time a row is found by its position.
struct LineBackEnd {
  LineKind kind;
  Opener open;
};

constexpr std::array<LineBackEnd, kLineModes.size()> kBackEnds{{
    {LineKind::TcpListen,
     [](const ComLine& line, SignalWatcher* signals) {
       return make_socket_line(accept_caller(line.address, line.port, signals), codec_for(line),
                               LineClose::EndConnection, signals);
     }},
    {LineKind::TcpConnect,
     [](const ComLine& line, SignalWatcher* signals) {
       return make_socket_line(connect_tcp(line.address, line.port), codec_for(line),
                               LineClose::EndConnection, signals);
     }},
    {LineKind::Stdio, [](const ComLine& line,
                         SignalWatcher* /*signals*/) { return make_stdio_line(codec_for(line)); }},
    // A socket handle the BBS hands over by its number.
    {LineKind::Fd,
     [](const ComLine& line, SignalWatcher* signals) {
       // The connection belongs to the BBS, so the line is told to leave it in place, unlike the
       // two TCP modes above.
       return make_socket_line(static_cast<SOCKET>(line.fd), codec_for(line),
                               LineClose::LeaveConnection, signals);
     }},
    {LineKind::Serial,
     [](const ComLine& line, SignalWatcher* /*signals*/) {
       // Owned, so the line closes the handle, even when it turns out not to be a COM port; the
       // setup is not kept, so configure applies the machine's settings.
       return make_com_line(open_port(line.path), true, false);
     }},
}};

// A row added to or moved in kLineModes without the same change here would open the wrong kind of
// line, so the two tables are compared while compiling.
constexpr bool back_ends_match_rows() {
  for (std::size_t i = 0; i < kLineModes.size(); ++i) {
    if (kBackEnds.at(i).kind != kLineModes.at(i).kind) return false;
  }
  return true;
}
static_assert(back_ends_match_rows(), "kBackEnds: one back-end per row of kLineModes, in order");

std::unique_ptr<LineDevice> open_or_throw(const ComLine& line, SignalWatcher* signals) {
  if (line.kind == LineKind::None) return nullptr;
  const WinsockUse winsock;  // the line keeps its own from here
  // Kind 1 is row 0. None has no row and must have returned above: its index would fall outside
  // the table. The static_assert compares the two tables only, so the numeric values of LineKind
  // must follow the row order as well.
  return kBackEnds.at(static_cast<std::size_t>(line.kind) - 1).open(line, signals);
}

}  // namespace

std::unique_ptr<LineDevice> open_line(const ComLine& line, const std::string& variable,
                                      SignalWatcher* signals) {
  try {
    return line_in_charset(open_or_throw(line, signals), line.charset);
  } catch (const std::runtime_error& e) {
    // Puts the setting's name in front, as in "NATTERBY_COM2: cannot connect to ...", so the user
    // sees which one failed.
    throw SettingError(variable + ": " + e.what());
  }
}

// Where open_line throws for a bad setting, a runtime_error here is printed to standard error and
// the result is null, so the caller must check for it.
std::unique_ptr<LineDevice> open_handed_line(const LineHandoffRequest& request,
                                             SignalWatcher* signals) {
  try {
    if (request.kind == LineHandoff::SerialDevice) {
      // The port the BBS opened, on the very handle it handed over: its setup stays the BBS's.
      return make_com_line(win32::wake_as_handle(request.fd), false, true);
    }
    std::unique_ptr<LineCodec> codec;
    if (request.kind == LineHandoff::TelnetSocket) {
      try {
        codec = make_telnet_codec();
      } catch (const std::runtime_error& e) {
        // The BBS has spoken telnet with the caller already: raw serves, 0FFh unescaped.
        (void)std::fprintf(stderr, "the caller's line on handle %d: %s\n", request.fd, e.what());
      }
    }
    // Reached with no codec both for a request that is not telnet and for a telnet codec that
    // could not be made.
    if (!codec) codec = make_raw_codec();
    return make_socket_line(static_cast<SOCKET>(request.fd), std::move(codec),
                            LineClose::LeaveConnection, signals);
  } catch (const std::runtime_error& e) {
    (void)std::fprintf(stderr, "the caller's line on handle %d: %s\n", request.fd, e.what());
    return nullptr;
  }
}

}  // namespace machine::host
