#pragma once
// Logged-in sessions: a fresh random token at every login (the cookie's value), its own
// anti-CSRF token, and an end 12 hours after the login. Nothing from before a login is ever
// taken as a session. Each session has a number by which the server finds its WebSockets.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct Session {
  uint64_t id = 0;
  std::string account;
  std::string csrf;
  std::chrono::steady_clock::time_point ends;
};

class Sessions {
 public:
  static constexpr std::chrono::hours kLifetime{12};
  static constexpr std::size_t kPerAccount = 16;

  // A new session; its token is the first of the pair.
  std::pair<std::string, Session> start(const std::string& account,
                                        std::chrono::steady_clock::time_point now);
  // The live session of a token.
  [[nodiscard]] std::optional<Session> find(const std::string& token,
                                            std::chrono::steady_clock::time_point now) const;
  // Ends one session, or every session of an account, or every one past its end; the ended
  // sessions' numbers.
  std::optional<uint64_t> end(const std::string& token);
  std::vector<uint64_t> end_account(const std::string& account);
  std::vector<uint64_t> end_expired(std::chrono::steady_clock::time_point now);
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> next_end() const;
  [[nodiscard]] std::size_t size() const { return by_token_.size(); }

 private:
  std::map<std::string, Session> by_token_;
  uint64_t next_id_ = 1;
};

}  // namespace web
