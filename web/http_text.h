#pragma once
// What natterby-web reads out of a request itself, beside what the HTTP library parses: the
// route, cookies, a posted form's fields, the proxy's forwarded client address and the
// WebSocket's origin. Each works on bytes alone, keeps no state and bounds what it keeps.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// The request target's path without its query, when it is a plain absolute path.
std::optional<std::string> route_of(std::string_view target);

// The value of the named cookie in a Cookie header; the first one when it comes twice.
std::optional<std::string> cookie_value(std::string_view header, std::string_view name);

// An application/x-www-form-urlencoded body: names and values decoded (%XX and '+'); nullopt
// when it is malformed or holds more than max_fields fields. A name that comes again keeps its
// first value.
std::optional<std::map<std::string, std::string>> parse_form(std::string_view body,
                                                             std::size_t max_fields = 16);

// The client's address a proxy reports: the last hop of X-Forwarded-For, else the last
// element's for= of Forwarded. nullopt when neither names an address.
std::optional<std::string> forwarded_client(std::string_view x_forwarded_for,
                                            std::string_view forwarded);

// An origin (scheme://host[:port]) as a browser sends it, lower case, default ports dropped;
// nullopt when the text is not one.
std::optional<std::string> normal_origin(std::string_view text);

// HTML-escapes text for an element or an attribute value.
std::string html_escape(std::string_view text);

}  // namespace web
