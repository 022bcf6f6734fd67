// What a page alert command is told in its environment; the same on every host.
#include "machine/host/cp437.h"
#include "machine/host/page_alert.h"

namespace machine::host {
namespace {

std::string utf8_of(const std::string& cp437_text) {
  std::string out;
  for (const char c : cp437_text) {
    // A plain char may be signed, so the cast keeps a high byte in 0 to 255: 0x82 (é) stays 130
    // rather than -126, and comes out as the two bytes C3 A9.
    cp437::append_utf8(out, cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  return out;
}

}  // namespace

std::vector<std::string> page_alert_environment(const std::vector<std::string>& environment,
                                                const DoorStatus& status) {
  const std::vector<std::pair<std::string, std::string>> page{
      {"NATTERBY_NODE", std::to_string(status.node)},
      {"NATTERBY_USER", utf8_of(status.user_name)},
      {"NATTERBY_ALIAS", utf8_of(status.alias)},
      {"NATTERBY_REASON", utf8_of(status.page_reason)},
  };
  std::vector<std::string> env;
  env.reserve(environment.size() + page.size());
  for (const std::string& entry : environment) {
    bool replaced = false;
    for (const auto& [name, value] : page) {
      // The name must be followed directly by '=', so NATTERBY_USER=x is dropped while
      // NATTERBY_USERS=x stays. The size test comes first and keeps entry[name.size()] within the
      // entry.
      replaced =
          replaced || (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                       entry[name.size()] == '=');
    }
    if (!replaced) env.push_back(entry);
  }
  // Added even when the value is empty, so the program finds every page variable exactly once.
  for (const auto& [name, value] : page) env.push_back(std::string(name).append("=").append(value));
  return env;
}

}  // namespace machine::host
