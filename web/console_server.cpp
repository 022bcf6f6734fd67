/*
 * Serves the console's pages and requests over HTTP and joins browser tabs to doors over
 * WebSockets. A login runs in two halves: login() checks the form and the limits and hands the
 * password to the hash worker, then check_login() runs back on the event loop, checks the second
 * factor and starts a session. A WebSocket passes admit() before tab_opened() registers it;
 * tab_message() then turns its JSON into door actions, and handlers send door events back as JSON.
 * Sessions, accounts, limits and tabs are shared state used from the event loop, so work done
 * elsewhere must post its result back.
 */
#include "web/console_server.h"

#include <openssl/crypto.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/beast/http/field.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "machine/host/sysop_folder.h"
#include "web/console_json.h"
#include "web/door_trust.h"
#include "web/http_text.h"
#include "web/login_page.h"
#include "web/secrets.h"
#include "web/static_files.h"

namespace web {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Scripts only from this server, no inline script, no framing, nothing from elsewhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'self'; media-src 'self'; manifest-src 'self'; "
    "worker-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// A missing header and an empty one both come out as an empty string.
std::string header(const Request& r, http::field f) {
  const auto it = r.find(f);
  return it == r.end() ? std::string() : std::string(it->value());
}

// Whole TOTP steps since the Unix epoch, the count that a code is checked against. It needs the
// system clock; the steady clock used for sessions and limits has no fixed epoch.
int64_t time_step_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() / kTotpStepSeconds;
}

// Decides how check_login() reads a code: six digits are tried as TOTP, any other text that is not
// empty as a backup code.
bool is_six_digits(std::string_view code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "accounts" gives ".", "/accounts" gives "/", and "/etc/n/accounts" gives "/etc/n". The case of a
// slash at position 0 keeps the root from becoming an empty path.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

// The key and the hash for unknown names are drawn afresh at each start, so a login form from an
// earlier run no longer matches its token. A refused accounts, alerts or availability file throws
// out of the constructor.
ConsoleServer::ConsoleServer(asio::io_context& io, ServerOptions options, AuditLog& log,
                             DoorTrust door_trust)
    : io_(io),
      options_(std::move(options)),
      log_(log),
      server_key_(random_hex(32)),
      unknown_hash_(hash_password(random_hex(16))),
      hashes_(std::make_unique<HashWorker>()),
      session_timer_(io) {
  accounts_ = load_accounts(options_.accounts_file);
  if (accounts_.accounts.empty()) {
    std::fprintf(stderr,
                 "natterby-web: %s holds no account yet; make one with natterby-web passwd NAME\n",
                 options_.accounts_file.c_str());
  }
  watch_accounts();
  DoorWatch::Handlers h;
  h.changed = [this] { broadcast_overview(); };
  AlertsOptions alerts;
  alerts.alerts_path = options_.alerts_file;
  alerts.availability_path = options_.availability_file;
  alerts.state_folder = options_.state_folder;
  alerts.public_url = options_.public_url;
  // The callback uses alerts_, which is assigned only after the ConsoleAlerts constructor returns.
  // That constructor must therefore not call it; it only arms a timer.
  alerts_ = std::make_unique<ConsoleAlerts>(io_, std::move(alerts), [this] {
    const std::string text = alerts_->message();
    for (auto& [tab, state] : tabs_) tab->send_text(text);
  });
  h.status = [this](uint32_t pid, const attach::StatusReport& s) { alerts_->status(pid, s); };
  h.tone = [this](uint32_t pid, const attach::Tone& t) {
    const std::string text = nlohmann::json{
        {"type", "tone"},
        {"id", pid},
        {"at_us", t.at_us},
        {"freq_hz", t.freq_hz}}.dump();
    for (auto& [tab, state] : tabs_) {
      // The tab attached to this door gets the tone from its own connection, set up in
      // open_door(). With door 41 open in one of three tabs, only the other two are served here,
      // so no tab hears it twice.
      if (state.door_pid != pid) tab->send_text(text);
    }
  };
  h.bell = [this](uint32_t pid) {
    const std::string text = nlohmann::json{{"type", "bell"}, {"id", pid}}.dump();
    for (auto& [tab, state] : tabs_) {
      // Skips the attached tab for the same reason as the tone.
      if (state.door_pid != pid) tab->send_text(text);
    }
  };
  h.ended = [this](uint32_t pid, const attach::StatusReport& last) {
    // A door that has ended has no time left to show, so seconds_left goes out as null.
    const std::string text =
        nlohmann::json{
            {"type", "door_ended"}, {"id", pid}, {"door", door_json(pid, last, std::nullopt)}}
            .dump();
    for (auto& [tab, state] : tabs_) tab->send_text(text);
    alerts_->gone(pid);
  };
  // open_door() needs its own copy later, and it has to be taken before the next line moves the
  // argument away.
  trust_ = door_trust;
  doors_ = std::make_unique<DoorWatch>(io_, std::move(door_trust), std::move(h));
}

// The shared flag goes false first. Login timers, posted results and the session timer each hold a
// copy of its pointer, so the flag outlives this object and they return without touching its
// members.
ConsoleServer::~ConsoleServer() {
  *alive_ = false;
  hashes_.reset();  // the worker's last job is done before the rest goes
}

// ---- headers and cookies ----

void ConsoleServer::add_headers(Response& r, bool dynamic) const {
  r.set(http::field::server, "natterby-web");
  r.set("Content-Security-Policy", kContentSecurityPolicy);
  r.set("X-Content-Type-Options", "nosniff");
  r.set("X-Frame-Options", "DENY");
  r.set("Referrer-Policy", "no-referrer");
  r.set("Cross-Origin-Opener-Policy", "same-origin");
  r.set("Cross-Origin-Resource-Policy", "same-origin");
  // no-store forbids keeping a copy at all; no-cache allows one but makes the browser ask again
  // before using it.
  r.set(http::field::cache_control, dynamic ? "no-store" : "no-cache");
  // Sent only in a secure context, since browsers ignore this header over plain HTTP. 31536000
  // seconds are 365 days.
  if (options_.secure_context()) {
    r.set("Strict-Transport-Security", "max-age=31536000");
  }
}

Response ConsoleServer::plain(const Request& request, http::status status,
                              std::string_view text) const {
  Response r{status, request.version()};
  add_headers(r, true);
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.body() = std::string(text) + "\n";
  r.keep_alive(request.keep_alive());
  // Sets the Content-Length from the body, so it has to follow the last change to the body.
  r.prepare_payload();
  return r;
}

// Browsers accept a name with the __Host- prefix only with Secure, Path=/ and no Domain. Without a
// secure context the cookie would be dropped, so the bare name is used there. Reading and setting
// both go through here and so agree.
std::string ConsoleServer::cookie_name(std::string_view base) const {
  return (options_.secure_context() ? "__Host-" : "") + std::string(base);
}

// A Max-Age of 0 makes the browser drop the cookie at once, which is how the session and login
// cookies are cleared. Secure follows the same condition as the name's prefix, which requires it.
std::string ConsoleServer::set_cookie(std::string_view base, const std::string& value,
                                      int max_age_s) const {
  std::string c = cookie_name(base) + "=" + value +
                  "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(max_age_s);
  if (options_.secure_context()) c += "; Secure";
  return c;
}

// Returns the token with a copy of the session: logout() needs the token to end the session, and
// the copy stays usable after that.
std::optional<std::pair<std::string, Session>> ConsoleServer::session_of(
    const Request& request) const {
  const auto token =
      cookie_value(header(request, http::field::cookie), cookie_name("natterby_session"));
  if (!token) return std::nullopt;
  auto s = sessions_.find(*token, Clock::now());
  if (!s) return std::nullopt;
  return std::pair(*token, *s);
}

// The token is computed from the cookie with the server's key, so nothing is stored for a visitor
// who has not logged in; checking it means computing it again.
std::string ConsoleServer::login_csrf(const std::string& login_cookie) const {
  return hmac_sha256_hex(server_key_, "login:" + login_cookie);
}

// ---- requests ----

void ConsoleServer::handle(const Request& request, const ClientInfo& client,
                           std::function<void(Response)> reply) {
  const auto route = route_of(request.target());
  if (!route) return reply(plain(request, http::status::bad_request, "Bad request."));
  const auto method = request.method();
  const auto session = session_of(request);
  // A route below that does not take the request's method falls out of the chain to the 405 at the
  // end, unless its branch replies to every method itself.
  if (*route == "/login") {
    if (method == http::verb::get || method == http::verb::head) {
      return reply(login_form(request, http::status::ok, false));
    }
    // The reply comes later, from the timer or from check_login(), so the callback is moved along.
    if (method == http::verb::post) return login(request, client, std::move(reply));
  } else if (*route == "/logout") {
    if (method == http::verb::post) return reply(logout(request, client));
  } else if (*route == "/") {
    if (method == http::verb::get || method == http::verb::head) {
      if (!session) {
        Response r{http::status::see_other, request.version()};
        add_headers(r, true);
        r.set(http::field::location, "/login");
        r.keep_alive(request.keep_alive());
        r.prepare_payload();
        return reply(std::move(r));
      }
      // Passing true marks the page as no-store, so the browser does not keep it after logout.
      return reply(static_file(request, "/static/index.html", true));
    }
  } else if (*route == "/api/session") {
    if (method == http::verb::get) {
      if (!session) return reply(plain(request, http::status::unauthorized, "Not logged in."));
      Response r{http::status::ok, request.version()};
      add_headers(r, true);
      r.set(http::field::content_type, "application/json");
      r.body() = nlohmann::json{{"account", session->second.account},
                                {"csrf", session->second.csrf},
                                {"shell", options_.shell_allowed}}
                     .dump();
      r.keep_alive(request.keep_alive());
      r.prepare_payload();
      return reply(std::move(r));
    }
  } else if (route->starts_with("/static/")) {
    if (method == http::verb::get || method == http::verb::head) {
      // The session decides only the caching header here; the file is the same either way.
      return reply(static_file(request, *route, session.has_value()));
    }
  } else if (route->starts_with("/api/alerts")) {
    // Does its own session, method and token checks, so all methods are passed on.
    return reply(alerts_request(request, client, *route));
  } else if (*route == "/ws") {
    return reply(plain(request, http::status::bad_request, "A WebSocket is expected here."));
  } else {
    return reply(plain(request, http::status::not_found, "Not found."));
  }
  auto r = plain(request, http::status::method_not_allowed, "Method not allowed.");
  return reply(std::move(r));
}

Response ConsoleServer::static_file(const Request& request, const std::string& route,
                                    bool authenticated) {
  const auto file = find_static_file(route);
  if (!file) return plain(request, http::status::not_found, "Not found.");
  Response r{http::status::ok, request.version()};
  add_headers(r, authenticated);
  r.set(http::field::content_type, file->content_type);
  // The push worker serves the whole console, so a tap on its notification shows the node in
  // a tab already open.
  if (route == "/static/push-worker.js") r.set("Service-Worker-Allowed", "/");
  if (request.method() != http::verb::head) r.body() = std::string(file->data);
  r.keep_alive(request.keep_alive());
  r.prepare_payload();
  // A HEAD reply has no body, so prepare_payload() would leave a length of 0. The real size has to
  // be set after it.
  if (request.method() == http::verb::head) r.content_length(file->data.size());
  return r;
}

// A login cookie of the right length is kept, since the form's token depends on it and a form open
// in another tab would stop working with a new one. random_hex(32) writes 32 bytes as 64 digits,
// the length tested here. A kept cookie is not sent again, so its hour runs from when it was first
// set.
Response ConsoleServer::login_form(const Request& request, http::status status, bool failed) {
  auto cookie = cookie_value(header(request, http::field::cookie), cookie_name("natterby_login"));
  const bool fresh = !cookie || cookie->size() != 64;
  if (fresh) cookie = random_hex(32);
  Response r{status, request.version()};
  add_headers(r, true);
  r.set(http::field::content_type, "text/html; charset=utf-8");
  if (fresh) r.set(http::field::set_cookie, set_cookie("natterby_login", *cookie, 3600));
  r.body() = login_page_html(login_csrf(*cookie), failed, options_.two_factors());
  r.keep_alive(request.keep_alive());
  r.prepare_payload();
  return r;
}

void ConsoleServer::login(const Request& request, const ClientInfo& client,
                          std::function<void(Response)> reply) {
  const auto cookie =
      cookie_value(header(request, http::field::cookie), cookie_name("natterby_login"));
  auto form = parse_form(request.body());
  const auto field = [&](const char* name) -> std::string {
    if (!form) return {};
    const auto it = form->find(name);
    return it == form->end() ? std::string() : it->second;
  };
  // The token in the form must match the one computed from the cookie. This comes before the
  // limits, so an expired form does not count as a failed login.
  if (!form || !cookie || !same_secret(field("csrf"), login_csrf(*cookie))) {
    log_.write("-", client.address, "refused", "login without its anti-CSRF token");
    return reply(plain(request, http::status::forbidden,
                       "This form has expired; load the login page again."));
  }
  std::string name = field("username");
  std::string password = field("password");
  std::string code = field("code");
  if (form) {
    // Wipes the parsed copies once the three values are taken out; field() returns nothing useful
    // after this. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory
    // that is not read again.
    for (auto& [k, v] : *form) OPENSSL_cleanse(v.data(), v.size());
  }
  const Account* account = valid_account_name(name) ? accounts_.find(name) : nullptr;
  // A name that matches no account is logged as "unknown", so a password typed into the name field
  // does not reach the log. Such attempts also share one name in the limits.
  const std::string logged_name = account ? account->name : "unknown";
  const std::string limit_name = account ? account->name : "unknown";
  // Checked before any hashing, so an attempt over the limit costs no password check.
  if (const auto wait = limits_.retry_after(client.address, limit_name, Clock::now())) {
    log_.write(logged_name, client.address, "limited", "too many failed logins");
    auto r = login_form(request, http::status::too_many_requests, true);
    r.set(http::field::retry_after, std::to_string(wait->count()));
    OPENSSL_cleanse(password.data(), password.size());
    return reply(std::move(r));
  }
  // Bounds the work of the hash: of a 200-byte entry, the first 128 bytes are checked.
  if (password.size() > 128) password.resize(128);
  // An unknown name is checked against a hash of a random password, so it takes the same work as a
  // known one.
  const std::string hash = account ? account->password_hash : unknown_hash_;
  // The delay is waited out on a timer, so the event loop goes on serving others meanwhile.
  const auto delay = limits_.delay_for(limit_name, Clock::now());
  // One shared record for the attempt: the handlers below hold only pointers, so moving them
  // between the timer, the hash worker and the event loop cannot throw.
  struct Attempt {
    Request request;
    ClientInfo client;
    std::string name, password, code, hash;
    std::function<void(Response)> reply;
  };
  // The request and client are copied, because the check ends after this function has returned.
  // The reply callback is moved in and has to be called from there.
  auto attempt = std::make_shared<Attempt>(Attempt{
      request, client, logged_name, std::move(password), std::move(code), hash, std::move(reply)});
  auto timer = std::make_shared<asio::steady_timer>(io_, delay);
  // The handler holds the timer's own pointer; without it the timer would be destroyed on return
  // and the wait cancelled.
  timer->async_wait([this, alive = alive_, timer, attempt](boost::system::error_code) {
    if (!*alive) return;
    // Runs in the hash worker, so it works on the attempt alone and leaves accounts, sessions and
    // limits to the posted half.
    auto job = [this, alive, attempt] {
      const bool ok = verify_password(attempt->hash, attempt->password);
      OPENSSL_cleanse(attempt->password.data(), attempt->password.size());
      // Back on the event loop, where the flag is tested again, since the server may have gone
      // while the hash was computed.
      asio::post(io_, [this, alive, attempt, ok] {
        if (*alive) {
          check_login(attempt->request, attempt->client, attempt->name, attempt->code, ok,
                      attempt->reply);
        }
      });
    };
    // The worker did not take the job. The attempt is still held by this handler, so the reply can
    // be sent from here, and nothing is counted as a failed login.
    if (!hashes_->submit(std::move(job))) {
      OPENSSL_cleanse(attempt->password.data(), attempt->password.size());
      log_.write(attempt->name, attempt->client.address, "refused", "the password check is busy");
      auto r = plain(attempt->request, http::status::service_unavailable,
                     "Busy: try again in a moment.");
      r.set(http::field::retry_after, "1");
      attempt->reply(std::move(r));
    }
  });
}

void ConsoleServer::check_login(const Request& request, const ClientInfo& client,
                                const std::string& name, std::string code, bool password_ok,
                                const std::function<void(Response)>& reply) {
  // Looked up again by name, because reload_accounts() may have replaced the accounts while the
  // hash was computed and an earlier pointer would dangle. An account removed meanwhile gives null
  // and fails the login.
  Account* account = name == "unknown" ? nullptr : accounts_.find(name);
  bool ok = password_ok && account != nullptr;
  std::string how = "password";
  if (ok && options_.two_factors()) {
    // With two factors the right password alone is not enough: ok stays false until a code is
    // accepted below.
    ok = false;
    // An account with no TOTP secret is refused here, even with the right password.
    if (account->totp_secret.empty()) {
      how = "no second factor enrolled";
    } else if (is_six_digits(code)) {
      const auto secret = base32_decode(account->totp_secret).value_or("");
      if (const auto step = totp_accepts(secret, code, time_step_now(), account->totp_last_step)) {
        ok = true;
        how = "password and TOTP";
        // The copy in memory is updated before the file, so it holds even if the file cannot be
        // written. Such a failure is printed and the login goes on.
        account->totp_last_step = *step;
        const std::string own = account->name;
        try {
          update_accounts(options_.accounts_file, [&](AccountsFile& f) {
            Account* a = f.find(own);
            if (a == nullptr) return false;
            // The file may have moved on since it was loaded, so the step never goes back: with
            // 103 in the file and 102 accepted here, 103 stays.
            a->totp_last_step = std::max(a->totp_last_step, *step);
            return true;
          });
        } catch (const std::exception& e) {
          std::fprintf(stderr, "natterby-web: %s\n", e.what());
        }
      } else {
        how = "wrong or used TOTP code";
      }
    } else if (!code.empty()) {
      const auto used =
          std::find_if(account->backup_codes.begin(), account->backup_codes.end(),
                       [&](const std::string& s) { return backup_code_matches(s, code); });
      if (used != account->backup_codes.end()) {
        ok = true;
        how = "password and backup code";
        // Copied before the erase, which makes the iterator invalid; the file update below still
        // needs the value.
        const std::string stored = *used;
        account->backup_codes.erase(used);
        const std::string own = account->name;
        try {
          update_accounts(options_.accounts_file, [&](AccountsFile& f) {
            Account* a = f.find(own);
            if (a == nullptr) return false;
            // Removed by value and not by position, since the list in the file may differ from the
            // one in memory.
            std::erase(a->backup_codes, stored);
            return true;
          });
        } catch (const std::exception& e) {
          std::fprintf(stderr, "natterby-web: %s\n", e.what());
        }
      } else {
        how = "wrong or used backup code";
      }
    } else {
      how = "no code";
    }
  }
  OPENSSL_cleanse(code.data(), code.size());
  if (!ok) {
    // A wrong password and an unknown name are logged with the same words.
    if (!password_ok) how = "wrong password or name";
    // Returns true when this failure brings the limit into force, which gets a log line of its
    // own. The name is "unknown" for a missing account, the same key that login() asks about.
    const bool limited = limits_.failed(client.address, name, Clock::now());
    log_.write(name, client.address, "login-failed", how);
    if (limited) log_.write(name, client.address, "limit-reached", "logins refused for 15 minutes");
    // The browser gets the same form for each of these causes; the exact reason goes to the log
    // only.
    return reply(login_form(request, http::status::unauthorized, true));
  }
  limits_.succeeded(client.address, name);
  auto [token, session] = sessions_.start(account->name, Clock::now());
  // Armed after the session is stored, since the timer is set from the earliest end among the
  // sessions. With none before this login, no timer was running.
  arm_session_timer();
  log_.write(account->name, client.address, "login", how);
  Response r{http::status::see_other, request.version()};
  add_headers(r, true);
  // 303 makes the browser fetch the page with GET, so reloading it does not send the password
  // again.
  r.set(http::field::location, "/");
  // insert() and not set(): the reply carries two Set-Cookie headers, and set() would replace the
  // first with the second.
  r.insert(http::field::set_cookie,
           set_cookie("natterby_session", token,
                      static_cast<int>(std::chrono::seconds(Sessions::kLifetime).count())));
  r.insert(http::field::set_cookie, set_cookie("natterby_login", "", 0));
  r.keep_alive(request.keep_alive());
  r.prepare_payload();
  reply(std::move(r));
}

// Takes the token from the X-CSRF-Token header or from a form field; when both are there, the
// field wins. With neither, an empty string is compared with the session's token.
bool ConsoleServer::csrf_ok(const Request& request, const Session& session) {
  std::string csrf;
  if (const auto it = request.find("X-CSRF-Token"); it != request.end()) {
    csrf = std::string(it->value());
  }
  if (const auto form = parse_form(request.body()); form && form->contains("csrf")) {
    csrf = form->at("csrf");
  }
  return same_secret(csrf, session.csrf);
}

// GET /api/alerts: the missed pages and the availability; POST /api/alerts/seen marks the
// missed pages seen; POST /api/alerts/availability with on=yes or on=no switches it.
Response ConsoleServer::alerts_request(const Request& request, const ClientInfo& client,
                                       const std::string& route) {
  // A session is required before the route is looked at, so without one even an unknown path under
  // this prefix gets 401.
  const auto session = session_of(request);
  if (!session) return plain(request, http::status::unauthorized, "Not logged in.");
  const auto json_reply = [&](const nlohmann::json& j) {
    Response r{http::status::ok, request.version()};
    add_headers(r, true);
    r.set(http::field::content_type, "application/json");
    r.body() = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    r.keep_alive(request.keep_alive());
    r.prepare_payload();
    return r;
  };
  if (route == "/api/alerts" && request.method() == http::verb::get) {
    return json_reply(alerts_->state());
  }
  if (route == "/api/alerts/push-key" && request.method() == http::verb::get) {
    std::string why;
    const std::string key = alerts_->push_key(why);
    // An empty key means failure, and the reason is in why.
    if (key.empty()) return plain(request, http::status::internal_server_error, why);
    return json_reply(nlohmann::json{{"key", key}});
  }
  // The routes that only read are answered above. Whatever comes below has passed the POST and
  // token checks, so a new route that changes something belongs after them.
  if (request.method() != http::verb::post) {
    return plain(request, http::status::method_not_allowed, "Method not allowed.");
  }
  if (!csrf_ok(request, session->second)) {
    log_.write(session->second.account, client.address, "refused",
               route + " without its anti-CSRF token");
    return plain(request, http::status::forbidden, "Refused: the anti-CSRF token is missing.");
  }
  if (route == "/api/alerts/seen") {
    if (!alerts_->mark_seen()) {
      return plain(request, http::status::internal_server_error, "Cannot mark them seen.");
    }
    log_.write(session->second.account, client.address, "missed-seen");
    return json_reply(alerts_->state());
  }
  if (route == "/api/alerts/push-subscribe") {
    std::string why;
    // The whole body is the subscription's JSON, which leaves the header as the place for the
    // token.
    if (!alerts_->subscribe(request.body(), why)) {
      return plain(request, http::status::bad_request, why);
    }
    log_.write(session->second.account, client.address, "push-subscribed");
    return json_reply(nlohmann::json{{"subscribed", true}});
  }
  if (route == "/api/alerts/availability") {
    const auto form = parse_form(request.body());
    // A body that is no form, or has no such field, gives an empty string and so the 400 below.
    // Only the exact words yes and no are taken.
    const std::string on = form && form->contains("on") ? form->at("on") : "";
    if (on != "yes" && on != "no") {
      return plain(request, http::status::bad_request, "on=yes or on=no is expected.");
    }
    std::string why;
    if (!alerts_->set_available(on == "yes", why)) {
      return plain(request, http::status::internal_server_error, why);
    }
    log_.write(session->second.account, client.address, on == "yes" ? "available" : "away");
    // Read again after the switch, so the reply shows the new state. The open tabs have already
    // been told through the changed callback.
    return json_reply(alerts_->state());
  }
  return plain(request, http::status::not_found, "Not found.");
}

Response ConsoleServer::logout(const Request& request, const ClientInfo& client) {
  const auto session = session_of(request);
  if (!session) return plain(request, http::status::unauthorized, "Not logged in.");
  const auto form = parse_form(request.body());
  std::string csrf;
  if (const auto it = request.find("X-CSRF-Token"); it != request.end()) {
    csrf = std::string(it->value());
  }
  // As in csrf_ok(), the form field wins over the header.
  if (form && form->contains("csrf")) csrf = form->at("csrf");
  if (!same_secret(csrf, session->second.csrf)) {
    log_.write(session->second.account, client.address, "refused",
               "logout without its anti-CSRF token");
    return plain(request, http::status::forbidden, "Refused: the anti-CSRF token is missing.");
  }
  // The session is ended before its tabs are closed, so its token is no longer valid when they go.
  // One session can have several tabs.
  if (const auto id = sessions_.end(session->first)) end_sessions({*id}, "logged out");
  log_.write(session->second.account, client.address, "logout");
  Response r{http::status::see_other, request.version()};
  add_headers(r, true);
  r.set(http::field::location, "/login");
  r.set(http::field::set_cookie, set_cookie("natterby_session", "", 0));
  r.keep_alive(request.keep_alive());
  r.prepare_payload();
  return r;
}

// ---- sessions and accounts ----

void ConsoleServer::end_sessions(const std::vector<uint64_t>& ids, std::string_view why) {
  // Collected first and ended afterwards, because ending a tab can lead to tab_closed(), which
  // erases from the map that the loop walks.
  std::vector<Tab*> ending;
  for (auto& [tab, state] : tabs_) {
    if (std::find(ids.begin(), ids.end(), state.session) != ids.end()) ending.push_back(tab);
  }
  for (Tab* tab : ending) tab->end(why);
}

void ConsoleServer::arm_session_timer() {
  const auto next = sessions_.next_end();
  // With no session there is nothing to wait for; the next login arms the timer again.
  if (!next) return;
  // Setting a new time cancels a wait still pending, whose handler then gets an error and returns.
  // So one wait at a time carries on, however many logins call this.
  session_timer_.expires_at(*next);
  session_timer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
    if (ec || !*alive) return;
    const auto ended = sessions_.end_expired(Clock::now());
    if (!ended.empty()) end_sessions(ended, "the session's 12 hours are over");
    arm_session_timer();
  });
}

void ConsoleServer::watch_accounts() {
  // The folder is watched and not the file: a file replaced by a rename is a new inode, and a
  // watch on the old one would miss it.
  const std::string folder = folder_of(options_.accounts_file);
  accounts_notify_ = machine::host::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!accounts_notify_.valid() ||
      ::inotify_add_watch(accounts_notify_.get(), folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0) {
    std::fprintf(stderr,
                 "natterby-web: %s cannot be watched; changes to accounts apply at the next "
                 "start\n",
                 folder.c_str());
    // Not fatal: the server runs on with the accounts it has loaded.
    return;
  }
  accounts_watch_ = std::make_unique<FdWatch>(io_, accounts_notify_.get());
  arm_accounts_watch();
}

void ConsoleServer::arm_accounts_watch() {
  // The callback is armed for one event and so arms itself again at the end.
  accounts_watch_->on_readable([this] {
    std::array<char, 4096> buf{};
    // Empties the queue, or the descriptor would be readable again at once. It is non-blocking, so
    // read() fails when nothing is left. The events are not looked at: any change in the folder
    // leads to a reload.
    while (::read(accounts_notify_.get(), buf.data(), buf.size()) > 0) {
    }
    reload_accounts();
    arm_accounts_watch();
  });
}

// Compares the loaded accounts with the file and acts on the differences before taking the new
// ones over. A file that cannot be loaded changes nothing, so a bad edit does not log anyone out.
void ConsoleServer::reload_accounts() {
  AccountsFile fresh;
  try {
    fresh = load_accounts(options_.accounts_file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-web: %s (the accounts as they were stay)\n", e.what());
    return;
  }
  for (const Account& old : accounts_.accounts) {
    const Account* now = fresh.find(old.name);
    // A removed account and changed credentials both end the account's sessions and close their
    // tabs.
    if (now == nullptr || !now->same_credentials(old)) {
      const auto ended = sessions_.end_account(old.name);
      end_sessions(ended, "the account's password or second factor changed");
      log_.write(old.name, "-", "sessions-ended",
                 now == nullptr ? "account removed" : "credentials changed");
    }
    // A counter and not a flag, so each unlock shows as a change: from 2 to 3 clears the limits
    // once, and the next reload finds 3 on both sides.
    if (now != nullptr && now->unlocks != old.unlocks) {
      limits_.clear(old.name);
      log_.write(old.name, "-", "unlocked");
    }
  }
  // Last, since the loop reads the old accounts. Pointers into them are invalid from here on.
  accounts_ = std::move(fresh);
}

// ---- WebSockets ----

ConsoleServer::Admission ConsoleServer::admit(const Request& request, const ClientInfo& client) {
  Admission a;
  const auto session = session_of(request);
  const auto origin = normal_origin(header(request, http::field::origin));
  const auto allowed = options_.allowed_origins();
  // Browsers let a page from any site open a WebSocket and may send cookies with it, so a session
  // alone does not show that the console's own page is asking. A missing or malformed Origin is
  // refused as well.
  if (!origin || std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) {
    log_.write(session ? session->second.account : "-", client.address, "refused",
               "WebSocket from origin " + header(request, http::field::origin).substr(0, 100));
    a.refusal = plain(request, http::status::forbidden, "Refused: this origin may not connect.");
    return a;
  }
  if (!session) {
    log_.write("-", client.address, "refused", "WebSocket without a session");
    a.refusal = plain(request, http::status::unauthorized, "Not logged in.");
    return a;
  }
  a.session = session->second.id;
  a.account = session->second.account;
  return a;
}

void ConsoleServer::tab_opened(Tab* tab, const Admission& admission, const ClientInfo& client) {
  // Registered before anything is sent. The new tab then gets the greeting, the doors and the
  // alerts, in that order, and needs no request of its own to draw the page.
  TabState& s = tabs_[tab];
  s.session = admission.session;
  s.account = admission.account;
  s.address = client.address;
  tab->send_text(nlohmann::json{
      {"type", "hello"}, {"version", 1}, {"account", s.account}, {"shell", options_.shell_allowed}}
                     .dump());
  tab->send_text(overview_text());
  tab->send_text(alerts_->message());
}

// Dropping the tab's state also destroys the connection it holds to a door, if any.
void ConsoleServer::tab_closed(Tab* tab) {
  tabs_.erase(tab);
}

// The other half of the limit in the frame handler of open_door(): a door paused there is read
// again once the tab's queue has drained.
void ConsoleServer::tab_drained(Tab* tab) {
  const auto it = tabs_.find(tab);
  if (it != tabs_.end() && it->second.door) it->second.door->resume();
}

std::string ConsoleServer::overview_text() const {
  nlohmann::json doors = nlohmann::json::array();
  for (const auto& d : doors_->doors()) doors.push_back(door_json(d.pid, d.status, d.seconds_left));
  return nlohmann::json{{"type", "overview"}, {"doors", std::move(doors)}}.dump();
}

void ConsoleServer::broadcast_overview() {
  // Spares building the JSON when nobody would receive it.
  if (tabs_.empty()) return;
  const std::string text = overview_text();
  for (auto& [tab, state] : tabs_) tab->send_text(text);
}

void ConsoleServer::open_door(Tab* tab, TabState& state, uint32_t pid) {
  // A tab holds one door at a time. The old one goes before the new one is tried, so a refused
  // open leaves the tab with none.
  state.door.reset();
  state.door_pid.reset();
  state.in_shell = false;
  const auto path = doors_->path_of(pid);
  const auto refuse = [&](const std::string& why) {
    tab->send_text(nlohmann::json{{"type", "closed"}, {"id", pid}, {"why", why}}.dump());
  };
  // The browser names a door only by its id; the path comes from the doors that DoorWatch knows.
  if (!path) return refuse("no such door");
  auto c = machine::host::connect_to_door(*path);
  if (c.outcome != machine::host::ConnectOutcome::Connected) {
    return refuse("the door cannot be reached");
  }
  // Tested on the connected socket, before the connection is handed to an AttachedDoor.
  if (auto why = door_refusal(trust_, *path, c.fd.get())) return refuse(*why);
  AttachedDoor::Handlers h;
  h.status = [tab, pid](const attach::StatusReport& s) {
    tab->send_text(
        nlohmann::json{{"type", "status"}, {"id", pid}, {"door", door_json(pid, s, s.seconds_left)}}
            .dump());
  };
  h.frame = [this, tab](std::string bytes) {
    tab->send_binary(std::move(bytes));
    const auto it = tabs_.find(tab);
    // When the browser reads more slowly than the door draws, the queue would grow without bound.
    // Past kTabBacklog the door is paused until tab_drained() resumes it.
    if (it != tabs_.end() && it->second.door && tab->queued() > kTabBacklog) {
      it->second.door->pause();
    }
  };
  h.tone = [tab, pid](const attach::Tone& t) {
    tab->send_text(
        nlohmann::json{{"type", "tone"}, {"id", pid}, {"at_us", t.at_us}, {"freq_hz", t.freq_hz}}
            .dump());
  };
  h.bell = [tab, pid] { tab->send_text(nlohmann::json{{"type", "bell"}, {"id", pid}}.dump()); };
  h.shell_start = [this, tab, pid] {
    const auto it = tabs_.find(tab);
    if (it != tabs_.end()) it->second.in_shell = true;
    tab->send_text(nlohmann::json{{"type", "shell_start"}, {"id", pid}}.dump());
  };
  h.shell_end = [this, tab, pid] {
    const auto it = tabs_.find(tab);
    if (it != tabs_.end()) it->second.in_shell = false;
    tab->send_text(nlohmann::json{{"type", "shell_end"}, {"id", pid}}.dump());
  };
  h.closed = [this, tab, pid](std::string why) {
    const auto it = tabs_.find(tab);
    if (it == tabs_.end()) return;
    nlohmann::json j{{"type", "closed"}, {"id", pid}, {"why", why}};
    // The last status goes along when there was one, with no time left, so the page can show how
    // the door ended.
    if (it->second.door && it->second.door->status()) {
      j["door"] = door_json(pid, *it->second.door->status(), std::nullopt);
    }
    tab->send_text(j.dump());
    it->second.door_pid.reset();
    // The connection object is still on the stack: it goes once the loop is back.
    asio::post(io_, [door = std::shared_ptr<AttachedDoor>(std::move(it->second.door))] {});
  };
  state.door = std::make_unique<AttachedDoor>(io_, std::move(c.fd), std::move(h));
  // Set together with the door, because send_key() uses door_pid without a test whenever a door is
  // there.
  state.door_pid = pid;
  log_.write(state.account, state.address, "open", "door " + std::to_string(pid));
  tab->send_text(nlohmann::json{{"type", "opened"}, {"id", pid}}.dump());
}

// The keys of the "key", "answer", "hangup", "end" and "shell" messages all pass through here, so
// the shell check also covers F3 sent as a plain key code.
void ConsoleServer::send_key(Tab* tab, TabState& state, uint16_t code) {
  if (!state.door) return;
  // The scan code is the high byte: 0x2E63 has scan code 0x2E and character 0x63, 'c'. Function
  // keys are told by the scan code alone, whatever the low byte holds.
  const auto scan = static_cast<uint8_t>(code >> 8);
  const std::string door = "door " + std::to_string(*state.door_pid);
  if (scan == kScanF3 && !options_.shell_allowed) {
    log_.write(state.account, state.address, "refused", "F3 on " + door + " (the shell is off)");
    tab->send_text(nlohmann::json{{"type", "refused"}, {"what", "shell"}}.dump());
    return;
  }
  if (scan == kScanF2) log_.write(state.account, state.address, "F2", door);
  if (scan == kScanF3) log_.write(state.account, state.address, "F3", door);
  if (scan == kScanF10) log_.write(state.account, state.address, "F10", door);
  // Goes by the door's last reported phase, and comes on top of the line a function key has
  // already written.
  if (state.door->status() && state.door->status()->phase == machine::DoorPhase::Paging) {
    log_.write(state.account, state.address, "answer", door);
  }
  state.door->send_key(code);
}

void ConsoleServer::tab_message(Tab* tab, std::string_view text) {
  const auto it = tabs_.find(tab);
  if (it == tabs_.end()) return;
  TabState& state = it->second;
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and the
  // message is dropped without a reply.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j["type"].is_string()) {
    return;
  }
  const std::string type = j["type"];
  // Integers only: 3.5, "3" and a missing field all give no value.
  const auto number = [&](const char* name) -> std::optional<int64_t> {
    if (!j.contains(name) || !j[name].is_number_integer()) return std::nullopt;
    return j[name].get<int64_t>();
  };
  if (type == "open") {
    const auto id = number("id");
    // Range-checked before the cast, so a larger number cannot be cut down to another door's id.
    if (id && *id > 0 && *id <= 0x7FFFFFFF) open_door(tab, state, static_cast<uint32_t>(*id));
  } else if (type == "close") {
    state.door.reset();
    state.door_pid.reset();
    state.in_shell = false;
  } else if (type == "key") {
    const auto code = number("code");
    // The same care for 16 bits: 0x12E63 would otherwise become 0x2E63, a different key.
    if (code && *code > 0 && *code <= 0xFFFF) send_key(tab, state, static_cast<uint16_t>(*code));
  } else if (type == "answer") {
    const bool line = j.value("chat", "") == "line";
    send_key(tab, state, line ? kKeyLineChat : kKeySplitChat);
  } else if (type == "hangup") {
    // Shifts the scan code into the high byte with no character below it: 0x3C becomes 0x3C00.
    send_key(tab, state, uint16_t{kScanF2} << 8);
  } else if (type == "end") {
    send_key(tab, state, uint16_t{kScanF10} << 8);
  } else if (type == "shell") {
    send_key(tab, state, uint16_t{kScanF3} << 8);
  } else if (type == "break") {
    if (state.door) state.door->send_break();
  } else if (type == "shell_input" && options_.shell_allowed && state.door && state.in_shell) {
    if (j.contains("data") && j["data"].is_string()) {
      state.door->send_shell_input(j["data"].get<std::string>());
    }
  } else if (type == "shell_window" && options_.shell_allowed && state.door && state.in_shell) {
    const auto rows = number("rows");
    const auto columns = number("columns");
    // Accepts 1 to 999 for each, so zero, negative and absurd sizes do not reach the door.
    if (rows && columns && *rows > 0 && *rows < 1000 && *columns > 0 && *columns < 1000) {
      state.door->send_shell_window(static_cast<int>(*rows), static_cast<int>(*columns));
    }
  }
}

// ---- connections ----

bool ConsoleServer::take_connection(const std::string& address) {
  // Each true must be matched by one give_connection() with the same address, or the counts stay
  // too high.
  if (connection_count_ >= kMaxConnections) return false;
  int& n = connections_[address];
  // Behind a proxy the limit per address does not apply, while the total above still does.
  if (!options_.behind_proxy && n >= kConnectionsPerAddress) {
    // The lookup has just created this entry; a refused address should not leave one behind.
    if (n == 0) connections_.erase(address);
    return false;
  }
  ++n;
  ++connection_count_;
  return true;
}

void ConsoleServer::give_connection(const std::string& address) {
  const auto it = connections_.find(address);
  // An address with no entry leaves the total alone, so a stray call cannot push it below the real
  // number.
  if (it == connections_.end()) return;
  --connection_count_;
  // Removed at zero, so the map holds only addresses with open connections and does not grow with
  // each visitor.
  if (--it->second <= 0) connections_.erase(it);
}

}  // namespace web
