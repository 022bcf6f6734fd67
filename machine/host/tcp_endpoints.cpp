/*
 * Opens TCP sockets for a caller's line, either by listening or by connecting out. Both ways go
 * through resolve and try its addresses in order until one works; if none does, the last error
 * goes into the exception. accept_caller then waits on the listening socket and the signal watcher
 * together, and connections from either side have TCP_NODELAY requested.
 */
#include "machine/host/tcp_endpoints.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "machine/host/line_io.h"

namespace machine::host {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Asking for stream sockets alone keeps the same address from coming back once per socket type.
// Failures have getaddrinfo's own codes, so gai_strerror words them, not strerror.
AddrInfoList resolve(const std::string& host, uint16_t port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(rc));
  }
  return AddrInfoList(found);
}

// Keystrokes and echoes are small and want to go at once.
void no_delay(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// An IPv6 address gets brackets to keep its colons apart from the port's: "::1" and 23 give
// "[::1]:23".
std::string endpoint(const std::string& host, uint16_t port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

}  // namespace

TcpListener::TcpListener(const std::string& address, uint16_t port) {
  // Numeric only, so a host name fails here and no name lookup is made.
  const AddrInfoList list = resolve(address, port, AI_PASSIVE | AI_NUMERICHOST);
  int error = 0;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) {
      error = errno;
      continue;
    }
    const int on = 1;
    (void)::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(s.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(s.get(), 1) != 0) {
      error = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // With port 0 the number is known only after bind, so it is read back from the socket, in
    // network byte order.
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
      port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
    socket_ = std::move(s);
    return;
  }
  throw std::runtime_error("cannot listen on " + endpoint(address, port) + ": " +
                           std::strerror(error));
}

UniqueFd TcpListener::accept_caller(int timeout_ms, SignalWatcher* signals) {
  // poll skips an entry whose descriptor is -1, so without a watcher only the listening socket
  // counts.
  std::array<pollfd, 2> fds{pollfd{socket_.get(), POLLIN, 0}, pollfd{-1, POLLIN, 0}};
  if (signals != nullptr) fds[1].fd = signals->wake_fd();
  for (;;) {
    const int n = ::poll(fds.data(), fds.size(), timeout_ms);
    // Looked at before poll's result, so a request to end wins over a caller who arrives at the
    // same moment, and over an interrupted poll.
    if (signals != nullptr) {
      if (const auto code = signals->end_code()) throw RunEndRequested{*code};
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return UniqueFd();
    // A wake-up that neither ends the run nor brings a caller goes round to wait again.
    if (fds[0].revents != 0) break;
  }
  UniqueFd caller(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (caller.valid()) no_delay(caller.get());
  return caller;
}

UniqueFd connect_tcp(const std::string& host, uint16_t port) {
  const AddrInfoList list = resolve(host, port, 0);
  int error = 0;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    UniqueFd s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) {
      error = errno;
      continue;
    }
    if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      continue;
    }
    no_delay(s.get());
    return s;
  }
  throw std::runtime_error("cannot connect to " + endpoint(host, port) + ": " +
                           std::strerror(error));
}

}  // namespace machine::host
