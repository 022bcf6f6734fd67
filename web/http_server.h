#pragma once
// natterby-web's network side on Boost.Beast and Asio: the listening socket (TCP, TCP with
// OpenSSL's TLS, or a Unix socket), each connection's requests with bounded sizes and
// deadlines, and the upgrade to a WebSocket whose messages go to the console. TLS certificates
// are read again on reload() (SIGHUP): new connections take the new ones.

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "web/console_server.h"

namespace web {

class HttpServer {
 public:
  // Throws std::runtime_error (the message names the address or file) when it cannot listen
  // or read the certificate and key.
  HttpServer(boost::asio::io_context& io, ConsoleServer& console);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Reads the certificate and key again; false (and the old ones kept) when they do not load.
  bool reload(std::string& error);
  // The port it listens on (for --listen ADDRESS:0 in tests).
  [[nodiscard]] uint16_t port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
