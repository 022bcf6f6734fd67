#pragma once
// The two ends a TCP caller's line starts from: a listening socket that takes one caller, or
// a connection made to a host. Failures throw std::runtime_error saying what went wrong.

#include <cstdint>
#include <string>

#include "machine/host/host_files.h"
#include "machine/host/signal_watcher.h"

namespace machine::host {

class TcpListener {
 public:
  // Listens on address (a numeric IPv4 or IPv6 address) and port; port 0 lets the host pick.
  TcpListener(const std::string& address, uint16_t port);

  [[nodiscard]] uint16_t port() const { return port_; }
  // The next caller; waits up to timeout_ms (negative: for ever). An empty descriptor when
  // none came in time. Throws RunEndRequested when a signal asks the run to end meanwhile.
  [[nodiscard]] UniqueFd accept_caller(int timeout_ms = -1, SignalWatcher* signals = nullptr);

 private:
  UniqueFd socket_;
  uint16_t port_ = 0;
};

[[nodiscard]] UniqueFd connect_tcp(const std::string& host, uint16_t port);

}  // namespace machine::host
