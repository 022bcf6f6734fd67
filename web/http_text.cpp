/*
 * Picks routes, cookies, form fields, client addresses and origins out of request text, and
 * escapes text for HTML. The parsers cut their input at separators, trim or decode the pieces and
 * check them against a narrow set of characters or a length. Input that does not fit gives nullopt
 * rather than a repaired value, so callers must handle that case.
 */
#include "web/http_text.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

constexpr std::size_t kMaxValue = 4096;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> url_decode(std::string_view s) {
  // Bounds the encoded text; decoding never makes it longer.
  if (s.size() > kMaxValue) return std::nullopt;
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be there: "%4" has size 2 and 0 + 2 >= 2 refuses it. "%41" passes and
      // gives 4 * 16 + 1 = 65, an A.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool is_address_char(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == ':';
}

// A bare IPv4 or IPv6 address, brackets and a port dropped.
std::optional<std::string> address_of_hop(std::string_view hop) {
  hop = trim(hop);
  if (hop.size() >= 2 && hop.front() == '"' && hop.back() == '"') {
    hop = hop.substr(1, hop.size() - 2);
  }
  // "[::1]:443" has its bracket at index 4, so three characters from index 1 are kept: "::1". What
  // follows the bracket is ignored.
  if (!hop.empty() && hop.front() == '[') {
    const auto close = hop.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hop = hop.substr(1, close - 1);
  } else if (std::count(hop.begin(), hop.end(), ':') == 1) {
    // Only a single colon means a port; a bare IPv6 address has at least two and stays whole.
    hop = hop.substr(0, hop.find(':'));  // IPv4 with a port
  }
  // 45 characters hold the longest written form of an IPv6 address. Words such as unknown fail on
  // their letters.
  if (hop.empty() || hop.size() > 45 || !std::all_of(hop.begin(), hop.end(), is_address_char)) {
    return std::nullopt;
  }
  std::string out(hop);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return out;
}

}  // namespace

std::optional<std::string> route_of(std::string_view target) {
  // Without a '?' find gives npos, and substr then keeps the whole target.
  target = target.substr(0, target.find('?'));
  if (target.empty() || target.front() != '/' || target.size() > 256) return std::nullopt;
  for (const char c : target) {
    const auto u = static_cast<unsigned char>(c);
    // Nothing is decoded here, so a percent sign is refused outright: "/%2e%2e" cannot pass as a
    // plain name.
    if (u <= 0x20 || u >= 0x7F || c == '%' || c == '\\') return std::nullopt;
  }
  // "/." catches "/.." as well as hidden names such as "/.x".
  if (target.find("/.") != std::string_view::npos || target.find("//") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(target);
}

std::optional<std::string> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = trim(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    // Splits at the first '=', so a value may contain more: "a=b=" gives "b=".
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || trim(pair.substr(0, eq)) != name) continue;
    std::string_view value = trim(pair.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    // An oversized value ends the search; a later cookie of the same name is not tried.
    if (value.size() > kMaxValue) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::map<std::string, std::string>> parse_form(std::string_view body,
                                                             std::size_t max_fields) {
  std::map<std::string, std::string> fields;
  std::size_t count = 0;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view{} : body.substr(amp + 1);
    if (pair.empty()) continue;
    // Counts pairs, not distinct names, so repeats use up the allowance. Empty pairs, as in
    // "a=1&&b=2", were skipped above.
    if (++count > max_fields) return std::nullopt;
    const auto eq = pair.find('=');
    auto name = url_decode(pair.substr(0, eq));
    // A name without '=' gets an empty value.
    auto value =
        url_decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    // emplace leaves an existing entry alone, which is how the first value wins.
    fields.emplace(std::move(*name), std::move(*value));
  }
  return fields;
}

std::optional<std::string> forwarded_client(std::string_view x_forwarded_for,
                                            std::string_view forwarded) {
  // Any text here decides the answer: if its last hop is no address the result is nullopt, without
  // trying Forwarded.
  if (!trim(x_forwarded_for).empty()) {
    // Proxies append the address they saw, so the last hop comes from the nearest one; earlier
    // hops may be the client's own invention.
    const auto comma = x_forwarded_for.rfind(',');
    return address_of_hop(comma == std::string_view::npos ? x_forwarded_for
                                                          : x_forwarded_for.substr(comma + 1));
  }
  const auto comma = forwarded.rfind(',');
  std::string_view element =
      comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1);
  while (!element.empty()) {
    const auto semi = element.find(';');
    const std::string_view pair = trim(element.substr(0, semi));
    element = semi == std::string_view::npos ? std::string_view{} : element.substr(semi + 1);
    if (pair.size() > 4) {
      std::string key(pair.substr(0, 4));
      std::transform(key.begin(), key.end(), key.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      });
      // The key is compared in lower case, so For= matches too. for="[::1]:443" gives "::1" once
      // quotes, brackets and port are gone.
      if (key == "for=") return address_of_hop(pair.substr(4));
    }
  }
  return std::nullopt;
}

std::optional<std::string> normal_origin(std::string_view text) {
  std::string s(trim(text));
  if (s.size() > 300) return std::nullopt;
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  std::string scheme;
  if (s.starts_with("https://")) {
    scheme = "https";
  } else if (s.starts_with("http://")) {
    scheme = "http";
  } else {
    return std::nullopt;
  }
  std::string host = s.substr(scheme.size() + 3);
  if (!host.empty() && host.back() == '/') host.pop_back();
  if (host.empty()) return std::nullopt;
  // Refuses a path, a query or user information, since '/', '?' and '@' are not in the set.
  for (const char c : host) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']') {
      return std::nullopt;
    }
  }
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  // Under https, "example.org:443" loses 4 of its 15 characters and leaves "example.org"; ":80"
  // would stay. The size check keeps a bare ":443" from becoming an empty host.
  if (host.ends_with(default_port) && host.size() > default_port.size()) {
    host.resize(host.size() - default_port.size());
  }
  return scheme + "://" + host;
}

// Escapes both kinds of quote, so the result fits an attribute quoted either way. Each input
// character is handled once, so the '&' of an entity written here is not escaped again.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace web
