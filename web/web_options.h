#pragma once
// natterby-web's command line and settings, and the rules on where it may listen: loopback
// by default; any other address only with its own TLS and a public URL; behind a proxy only
// on loopback or a Unix socket, with the public URL the proxy serves.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace web {

inline constexpr uint16_t kDefaultPort = 8437;

struct ListenAddress {
  bool unix_socket = false;
  std::string host = "127.0.0.1";  // an IPv4 or IPv6 address, no brackets
  uint16_t port = kDefaultPort;
  std::string path;  // the Unix socket's

  [[nodiscard]] bool loopback() const;
  [[nodiscard]] bool any_address() const;  // 0.0.0.0 or ::
  [[nodiscard]] std::string text() const;
};

// ADDRESS:PORT, [IPV6]:PORT or unix:/PATH; throws UsageError.
ListenAddress parse_listen(const std::string& text);

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Env = std::function<std::optional<std::string>(const char*)>;

struct ServerOptions {
  ListenAddress listen;
  std::string cert_file;
  std::string key_file;
  bool behind_proxy = false;
  std::string public_url;  // its origin, normalised
  std::string accounts_file;
  std::string log_file;
  bool shell_allowed = false;  // NATTERBY_WEB_SHELL=on
  // The alerts (README's "When a caller pages").
  std::string alerts_file;
  std::string availability_file;
  std::string state_folder;

  [[nodiscard]] bool tls() const { return !cert_file.empty(); }
  // Reachable from another machine: every login then needs its second factor.
  [[nodiscard]] bool two_factors() const { return behind_proxy || !listen.loopback(); }
  // The browser reaches it over HTTPS: Secure cookies with the __Host- prefix, HSTS.
  [[nodiscard]] bool secure_context() const { return tls() || behind_proxy; }
  // The Origin a WebSocket must carry, any of these.
  [[nodiscard]] std::vector<std::string> allowed_origins() const;
};

// The serve command's arguments (after the program's name); throws UsageError for a bad
// argument or a combination the rules refuse, with a message saying what to do.
ServerOptions parse_server_options(const std::vector<std::string>& args, const Env& env);

}  // namespace web
