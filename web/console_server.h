#pragma once
// natterby-web's console: what a request gets (the login form, logins, logout, the page and
// its files), who may open a WebSocket, and what each tab may do with the doors. The network
// side (web/http_server.*) hands it parsed requests and the tabs' messages; everything here
// runs on the one event loop, and only password hashes leave it (web/hash_worker.h).

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "machine/host/host_files.h"
#include "web/accounts.h"
#include "web/audit_log.h"
#include "web/console_alerts.h"
#include "web/door_bridge.h"
#include "web/hash_worker.h"
#include "web/login_limits.h"
#include "web/sessions.h"
#include "web/web_options.h"

namespace web {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct ClientInfo {
  std::string address;
};

// A browser tab's WebSocket, as the console sees it.
class Tab {
 public:
  virtual ~Tab() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  // Closes the WebSocket now (its session ended, or the server refuses it).
  virtual void end(std::string_view why) = 0;
  // Bytes waiting to go to the browser.
  [[nodiscard]] virtual std::size_t queued() const = 0;
};

class ConsoleServer {
 public:
  // A tab that holds more than this stops taking the door's screens until it drains.
  static constexpr std::size_t kTabBacklog = 256U << 10;
  static constexpr std::size_t kMaxConnections = 512;
  static constexpr int kConnectionsPerAddress = 32;

  ConsoleServer(boost::asio::io_context& io, ServerOptions options, AuditLog& log,
                DoorTrust door_trust);
  ~ConsoleServer();
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  [[nodiscard]] const ServerOptions& options() const { return options_; }

  // Answers a request (at once or later, through reply).
  void handle(const Request& request, const ClientInfo& client,
              std::function<void(Response)> reply);

  struct Admission {
    std::optional<Response> refusal;
    uint64_t session = 0;
    std::string account;
  };
  // Whether an upgrade to a WebSocket may go on: a live session and the right Origin.
  Admission admit(const Request& request, const ClientInfo& client);
  void tab_opened(Tab* tab, const Admission& admission, const ClientInfo& client);
  void tab_message(Tab* tab, std::string_view text);
  void tab_drained(Tab* tab);
  void tab_closed(Tab* tab);

  // Connections open per address, bounded; false when this one is one too many.
  bool take_connection(const std::string& address);
  void give_connection(const std::string& address);

  // The headers every response carries.
  void add_headers(Response& response, bool dynamic) const;
  // A short plain response with those headers.
  [[nodiscard]] Response plain(const Request& request, http::status status,
                               std::string_view text) const;

 private:
  struct TabState {
    uint64_t session = 0;
    std::string account;
    std::string address;
    std::optional<uint32_t> door_pid;
    std::unique_ptr<AttachedDoor> door;
    bool in_shell = false;
  };

  [[nodiscard]] std::string cookie_name(std::string_view base) const;
  [[nodiscard]] std::string set_cookie(std::string_view base, const std::string& value,
                                       int max_age_s) const;
  [[nodiscard]] std::optional<std::pair<std::string, Session>> session_of(
      const Request& request) const;
  [[nodiscard]] std::string login_csrf(const std::string& login_cookie) const;

  Response login_form(const Request& request, http::status status, bool failed);
  void login(const Request& request, const ClientInfo& client, std::function<void(Response)> reply);
  void check_login(const Request& request, const ClientInfo& client, const std::string& name,
                   std::string code, bool password_ok, const std::function<void(Response)>& reply);
  Response logout(const Request& request, const ClientInfo& client);
  // Whether a state-changing request carries its session's anti-CSRF token (header or field).
  [[nodiscard]] static bool csrf_ok(const Request& request, const Session& session);
  Response alerts_request(const Request& request, const ClientInfo& client,
                          const std::string& route);
  Response static_file(const Request& request, const std::string& route, bool authenticated);

  void end_sessions(const std::vector<uint64_t>& ids, std::string_view why);
  void arm_session_timer();
  void watch_accounts();
  void arm_accounts_watch();
  void reload_accounts();

  void broadcast_overview();
  [[nodiscard]] std::string overview_text() const;
  void open_door(Tab* tab, TabState& state, uint32_t pid);
  void send_key(Tab* tab, TabState& state, uint16_t code);

  boost::asio::io_context& io_;
  ServerOptions options_;
  AuditLog& log_;
  std::string server_key_;    // signs the login form's anti-CSRF token
  std::string unknown_hash_;  // verified for names with no account, so they take as long
  AccountsFile accounts_;
  Sessions sessions_;
  LoginLimits limits_;
  std::unique_ptr<HashWorker> hashes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  boost::asio::steady_timer session_timer_;
  machine::host::UniqueFd accounts_notify_;
  std::unique_ptr<FdWatch> accounts_watch_;
  std::map<Tab*, TabState> tabs_;
  std::map<std::string, int> connections_;
  std::size_t connection_count_ = 0;
  DoorTrust trust_;
  std::unique_ptr<ConsoleAlerts> alerts_;
  std::unique_ptr<DoorWatch> doors_;
};

}  // namespace web
