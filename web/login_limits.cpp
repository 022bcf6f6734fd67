/*
 * Keeps the times of failed logins in two maps, one keyed by address and account, the other by
 * account alone. A failure is written to the pair and, while there is room, to the account; the
 * pair's times decide a refusal, the account's only a delay. New times go on the back, so the
 * front is the oldest, and old ones are dropped when an entry is next looked at, not by a timer.
 */
#include "web/login_limits.h"

#include <algorithm>

namespace web {

// Stops at the first time still inside the window, so it relies on callers whose now does not go
// back. A failure exactly 15 minutes old is already out.
void LoginLimits::expire(Times& times, Clock::time_point now) {
  while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
}

std::optional<std::chrono::seconds> LoginLimits::retry_after(const std::string& address,
                                                             const std::string& account,
                                                             Clock::time_point now) {
  const auto it = pairs_.find({address, account});
  if (it == pairs_.end()) return std::nullopt;
  expire(it->second, now);
  if (static_cast<int>(it->second.size()) < kFailuresPerPair) return std::nullopt;
  // The wait is rounded up, so nobody is told to come back too early: with the oldest failure 14
  // min 59.5 s ago, 0.5 s is left and the answer is 1 s.
  const auto left = it->second.front() + kWindow - now;
  return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
}

std::chrono::milliseconds LoginLimits::delay_for(const std::string& account,
                                                 Clock::time_point now) {
  const auto it = accounts_.find(account);
  if (it == accounts_.end()) return {};
  expire(it->second, now);
  const auto beyond = static_cast<int>(it->second.size()) - kFailuresPerPair;
  if (beyond <= 0) return {};
  // 8 failures in the window give (8 - 5) * 100 = 300 ms; from 25 on it stays at 2000 ms.
  return std::min(kMaxDelay, std::chrono::milliseconds(100) * beyond);
}

bool LoginLimits::failed(const std::string& address, const std::string& account,
                         Clock::time_point now) {
  if (pairs_.size() >= kMaxPairs && !pairs_.contains({address, account})) {
    // The pair whose latest failure is oldest goes.
    auto oldest = std::min_element(pairs_.begin(), pairs_.end(), [](const auto& a, const auto& b) {
      return a.second.empty() || (!b.second.empty() && a.second.back() < b.second.back());
    });
    pairs_.erase(oldest);
  }
  Times& pair = pairs_[{address, account}];
  expire(pair, now);
  pair.push_back(now);
  while (static_cast<int>(pair.size()) > kFailuresPerPair) pair.pop_front();
  if (accounts_.size() < kMaxPairs || accounts_.contains(account)) {
    Times& all = accounts_[account];
    expire(all, now);
    // Trimming to 64 below cannot shorten the delay, since 25 times already reach kMaxDelay.
    all.push_back(now);
    while (all.size() > 64) all.pop_front();
  }
  return static_cast<int>(pair.size()) == kFailuresPerPair;
}

void LoginLimits::succeeded(const std::string& address, const std::string& account) {
  // The account's own times stay, so its delay fades only as they leave the window.
  pairs_.erase({address, account});
}

void LoginLimits::clear(const std::string& account) {
  std::erase_if(pairs_, [&](const auto& entry) { return entry.first.second == account; });
  accounts_.erase(account);
}

}  // namespace web
