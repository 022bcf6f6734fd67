// What natterby-web reads out of a request itself: the route, cookies, a form, the forwarded
// address and the origin. Each must take any bytes, stay within its bounds, and give back
// only what it promises (a route with no dot segment, an address of address characters).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/http_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const auto split = all.find('\n');
  const std::string_view first = all.substr(0, split);
  const std::string_view rest = split == std::string_view::npos ? "" : all.substr(split + 1);
  if (const auto route = web::route_of(all)) {
    if (route->find("/.") != std::string::npos || route->front() != '/') __builtin_trap();
  }
  (void)web::cookie_value(all, "natterby_session");
  if (const auto form = web::parse_form(all)) {
    if (form->size() > 16) __builtin_trap();
  }
  if (const auto address = web::forwarded_client(first, rest)) {
    if (address->empty() || address->size() > 45) __builtin_trap();
    for (const char c : *address) {
      if (c == ' ' || c == '"' || c == '[' || c == ']') __builtin_trap();
    }
  }
  if (const auto origin = web::normal_origin(all)) {
    if (!origin->starts_with("http")) __builtin_trap();
  }
  (void)web::html_escape(first);
  return 0;
}
