#pragma once
// How often a login may fail. Per (address, account): at most kFailuresPerPair in the window,
// then that pair is refused until its oldest failure leaves the window. Per account, failures
// from every address only slow its logins down, by a delay that grows with them and stays
// short, so nobody can lock the sysop out. Memory is bounded: the oldest entries go first.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace web {

using Clock = std::chrono::steady_clock;

class LoginLimits {
 public:
  static constexpr int kFailuresPerPair = 5;
  static constexpr std::chrono::minutes kWindow{15};
  static constexpr std::chrono::milliseconds kMaxDelay{2000};
  static constexpr std::size_t kMaxPairs = 4096;

  // How long until this pair may try again, when it may not now.
  [[nodiscard]] std::optional<std::chrono::seconds> retry_after(const std::string& address,
                                                                const std::string& account,
                                                                Clock::time_point now);
  // How long to hold this account's next try back.
  [[nodiscard]] std::chrono::milliseconds delay_for(const std::string& account,
                                                    Clock::time_point now);
  // A failure; true when it was the one that reached the pair's limit.
  bool failed(const std::string& address, const std::string& account, Clock::time_point now);
  void succeeded(const std::string& address, const std::string& account);
  // `natterby-web unlock`: the account's limits from every address.
  void clear(const std::string& account);

  [[nodiscard]] std::size_t pairs() const { return pairs_.size(); }

 private:
  using Times = std::deque<Clock::time_point>;
  static void expire(Times& times, Clock::time_point now);

  std::map<std::pair<std::string, std::string>, Times> pairs_;
  std::map<std::string, Times> accounts_;
};

}  // namespace web
