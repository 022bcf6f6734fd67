/*
 * Turns the command line and environment into ServerOptions, or throws a UsageError whose text
 * says what to change. Arguments are read first, then the paths and switches from the environment,
 * and only then are the combinations checked, so options may come in any order. Those last checks
 * decide where the console may listen: plain HTTP stays on loopback or behind a proxy, and other
 * addresses need TLS and a public URL.
 */
#include "web/web_options.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>

#include "machine/host/page_log.h"
#include "sysop/alert_config.h"
#include "sysop/availability.h"
#include "web/accounts.h"
#include "web/http_text.h"

namespace web {

namespace {

// inet_pton takes only the full dotted form, so host names such as localhost and short forms such
// as 127.1 are refused.
bool is_ipv4(const std::string& host) {
  std::array<unsigned char, 4> buf{};
  return ::inet_pton(AF_INET, host.c_str(), buf.data()) == 1;
}

bool is_ipv6(const std::string& host) {
  std::array<unsigned char, 16> buf{};
  return ::inet_pton(AF_INET6, host.c_str(), buf.data()) == 1;
}

uint16_t parse_port(const std::string& text, const std::string& whole) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end is checked too: "80x"
  // reads 80 but fails. Empty text, a sign and a number too large for unsigned fail as well. The
  // argument whole is only for the message.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) {
    throw UsageError("--listen " + whole + ": the port must be a number from 1 to 65535");
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

bool ListenAddress::loopback() const {
  if (unix_socket) return true;
  if (is_ipv4(host)) return host.starts_with("127.");
  return host == "::1";
}

bool ListenAddress::any_address() const {
  return !unix_socket && (host == "0.0.0.0" || host == "::");
}

// Writes the form that parse_listen reads. Only an IPv6 host contains a colon, and it gets
// brackets to keep the port apart.
std::string ListenAddress::text() const {
  if (unix_socket) return "unix:" + path;
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

ListenAddress parse_listen(const std::string& text) {
  ListenAddress a;
  if (text.starts_with("unix:")) {
    a.unix_socket = true;
    a.path = text.substr(5);
    // The limit keeps the path within the fixed-size sun_path field of a socket address, 108 bytes
    // on Linux with its closing NUL.
    if (a.path.empty() || a.path.front() != '/' || a.path.size() > 100) {
      throw UsageError("--listen " + text + ": a Unix socket needs an absolute path (at most " +
                       "100 characters)");
    }
    return a;
  }
  if (text.starts_with("[")) {
    const auto close = text.find("]:");
    if (close == std::string::npos) throw UsageError("--listen " + text + ": expected [IPV6]:PORT");
    // For "[::1]:8437" the bracket is at 4, so the host is the 3 characters from 1, "::1", and the
    // port text starts at 6.
    a.host = text.substr(1, close - 1);
    if (!is_ipv6(a.host)) throw UsageError("--listen " + text + ": not an IPv6 address");
    a.port = parse_port(text.substr(close + 2), text);
    return a;
  }
  // The last colon is used, so an IPv6 address without brackets, such as ::1:8437, gives the host
  // "::1" and gets the hint in the message below.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) throw UsageError("--listen " + text + ": expected ADDRESS:PORT");
  a.host = text.substr(0, colon);
  if (!is_ipv4(a.host)) {
    throw UsageError("--listen " + text + ": not an IPv4 address (write IPv6 as [ADDRESS]:PORT)");
  }
  a.port = parse_port(text.substr(colon + 1), text);
  return a;
}

std::vector<std::string> ServerOptions::allowed_origins() const {
  if (!public_url.empty()) return {public_url};
  const std::string scheme = tls() ? "https://" : "http://";
  const std::string port = ":" + std::to_string(listen.port);
  std::vector<std::string> origins{
      scheme +
      (listen.host.find(':') != std::string::npos ? "[" + listen.host + "]" : listen.host) + port};
  origins.push_back(scheme + "localhost" + port);
  return origins;
}

ServerOptions parse_server_options(const std::vector<std::string>& args, const Env& env) {
  ServerOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i on to the value, so the loop does not read it as an option. The next argument is
    // taken whatever it looks like: after --cert, even --key is a file name.
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--listen") {
      o.listen = parse_listen(value());
    } else if (a == "--cert") {
      o.cert_file = value();
    } else if (a == "--key") {
      o.key_file = value();
    } else if (a == "--behind-proxy") {
      o.behind_proxy = true;
    } else if (a == "--public-url") {
      const std::string url = value();
      const auto origin = normal_origin(url);
      if (!origin || !origin->starts_with("https://")) {
        throw UsageError("--public-url " + url + ": expected https://HOST[:PORT]");
      }
      // The normalised form is stored, not the text as typed, since allowed_origins hands it out
      // for comparison.
      o.public_url = *origin;
    } else {
      throw UsageError("unknown argument " + a);
    }
  }
  o.accounts_file = default_accounts_path(env);
  const machine::EnvLookup lookup = [&env](const std::string& n) { return env(n.c_str()); };
  o.alerts_file = sysop::alert_config_path(lookup);
  o.availability_file = sysop::availability_path(lookup);
  o.state_folder = machine::host::page_state_folder(lookup);
  o.log_file = env("NATTERBY_WEB_LOG").value_or("");
  const std::string shell = env("NATTERBY_WEB_SHELL").value_or("off");
  // A strict choice, so a misspelt value stops the start instead of quietly meaning off. Set but
  // empty is refused too; only an unset variable falls back to off.
  if (shell != "on" && shell != "off") throw UsageError("NATTERBY_WEB_SHELL must be on or off");
  o.shell_allowed = shell == "on";

  // One empty and one not means half a pair; both or neither passes.
  if (o.cert_file.empty() != o.key_file.empty()) {
    throw UsageError("--cert and --key go together");
  }
  if (o.behind_proxy) {
    if (!o.listen.loopback()) {
      throw UsageError("--behind-proxy listens on loopback or a Unix socket only, where only the " +
                       std::string("proxy reaches it; ") + o.listen.text() + " is neither");
    }
    // Behind a proxy the listening address is not the one browsers use, so the origin cannot be
    // worked out from it.
    if (o.public_url.empty()) {
      throw UsageError("--behind-proxy needs --public-url https://... (the address the proxy " +
                       std::string("serves)"));
    }
  } else if (o.listen.unix_socket) {
    throw UsageError("a Unix socket is for a proxy in front: add --behind-proxy");
  } else if (!o.listen.loopback()) {
    if (!o.tls()) {
      throw UsageError("plain HTTP on " + o.listen.text() +
                       " would carry passwords in the clear: on an address other than " +
                       "loopback give --cert and --key, or listen on loopback behind a proxy " +
                       "(--behind-proxy)");
    }
    if (o.public_url.empty()) {
      throw UsageError("TLS on " + o.listen.text() +
                       " needs --public-url https://... (the address browsers use)");
    }
  }
  return o;
}

}  // namespace web
