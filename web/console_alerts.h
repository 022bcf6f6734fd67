#pragma once
// natterby-web as the alerts' watcher (sysop/page_watcher.h, the same as natterby-sysop
// --watch), and what the browser console shows and changes of them: the missed pages, the
// sysop's availability, and the browsers subscribed to the console's own Web Push.

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "machine/host/attach_protocol.h"
#include "sysop/page_watcher.h"

namespace web {

struct AlertsOptions {
  std::string alerts_path;        // NATTERBY_ALERTS or $XDG_CONFIG_HOME/natterby/alerts.conf
  std::string availability_path;  // NATTERBY_AVAILABILITY or ...natterby/availability
  std::string state_folder;       // $XDG_STATE_HOME/natterby
  std::string public_url;         // --public-url, for the links to a node
};

class ConsoleAlerts {
 public:
  // Throws sysop::ConfigError for an alerts or availability file it refuses.
  ConsoleAlerts(boost::asio::io_context& io, AlertsOptions options, std::function<void()> changed);
  ~ConsoleAlerts();
  ConsoleAlerts(const ConsoleAlerts&) = delete;
  ConsoleAlerts& operator=(const ConsoleAlerts&) = delete;

  void status(uint32_t pid, const machine::host::attach::StatusReport& s);
  void gone(uint32_t pid);

  // The WebSocket's "alerts" message: the missed pages and the availability.
  [[nodiscard]] std::string message() const;
  [[nodiscard]] nlohmann::json state() const;
  // The state-changing requests (anti-CSRF checked by the caller): false when refused.
  bool mark_seen();
  bool set_available(bool on, std::string& why);
  // Web Push: the VAPID public key for the page's subscribe, and a browser's subscription.
  [[nodiscard]] std::string push_key(std::string& why) const;
  bool subscribe(const std::string& json, std::string& why);

 private:
  void look_again();
  [[nodiscard]] std::string fingerprint() const;

  AlertsOptions o_;
  std::function<void()> changed_;
  std::unique_ptr<sysop::PageWatcher> watcher_;
  boost::asio::steady_timer timer_;
  std::string last_;
};

}  // namespace web
