/*
 * Holds the live logins in memory, in a map from token to session. A login adds an entry, find
 * looks it up for as long as it has not ended, and the end functions remove entries and hand back
 * their numbers so the caller can act on them. Expiry has no timer here: next_end says when the
 * next entry is due, and end_expired clears what is past.
 */
#include "web/sessions.h"

#include <algorithm>

#include "web/secrets.h"

namespace web {

std::pair<std::string, Session> Sessions::start(const std::string& account,
                                                std::chrono::steady_clock::time_point now) {
  // An account keeps its latest sessions only.
  std::vector<std::map<std::string, Session>::iterator> own;
  for (auto it = by_token_.begin(); it != by_token_.end(); ++it) {
    if (it->second.account == account) own.push_back(it);
  }
  // The 17th session of an account pushes out the one that ends first, which is the one started
  // first because all have the same lifetime. Sessions past their end but not yet removed count
  // too.
  if (own.size() >= kPerAccount) {
    auto oldest = *std::min_element(own.begin(), own.end(), [](const auto& a, const auto& b) {
      return a->second.ends < b->second.ends;
    });
    by_token_.erase(oldest);
  }
  Session s;
  s.id = next_id_++;
  s.account = account;
  // Drawn apart from the token, so the value placed in pages tells nothing about the cookie.
  s.csrf = random_hex(32);
  s.ends = now + kLifetime;
  std::string token = random_hex(32);
  by_token_[token] = s;
  return {token, s};
}

std::optional<Session> Sessions::find(const std::string& token,
                                      std::chrono::steady_clock::time_point now) const {
  const auto it = by_token_.find(token);
  // An ended session is refused even while it is still in the map. At exactly its end it is over,
  // the same boundary as in end_expired. The caller gets a copy, which stays valid after the entry
  // is erased.
  if (it == by_token_.end() || now >= it->second.ends) return std::nullopt;
  return it->second;
}

std::optional<uint64_t> Sessions::end(const std::string& token) {
  const auto it = by_token_.find(token);
  if (it == by_token_.end()) return std::nullopt;
  const uint64_t id = it->second.id;
  by_token_.erase(it);
  return id;
}

std::vector<uint64_t> Sessions::end_account(const std::string& account) {
  std::vector<uint64_t> ended;
  std::erase_if(by_token_, [&](const auto& entry) {
    if (entry.second.account != account) return false;
    // The number is noted before the entry goes, as it cannot be looked up afterwards.
    ended.push_back(entry.second.id);
    return true;
  });
  return ended;
}

std::vector<uint64_t> Sessions::end_expired(std::chrono::steady_clock::time_point now) {
  std::vector<uint64_t> ended;
  std::erase_if(by_token_, [&](const auto& entry) {
    if (now < entry.second.ends) return false;
    ended.push_back(entry.second.id);
    return true;
  });
  return ended;
}

// Scans every session, as the map is ordered by token and not by time; nullopt when there are
// none.
std::optional<std::chrono::steady_clock::time_point> Sessions::next_end() const {
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto& [token, s] : by_token_) {
    if (!first || s.ends < *first) first = s.ends;
  }
  return first;
}

}  // namespace web
