#pragma once
// What each kind of target is sent for a page: the request's address, headers and JSON
// (nlohmann-json), or the mail for sendmail. Texts are UTF-8 (the door's code page 437 texts
// converted as the page alert command's are).

#include <cstdint>
#include <string>
#include <vector>

#include "machine/door_status.h"
#include "sysop/alert_config.h"
#include "sysop/alert_sender.h"

namespace sysop {

inline constexpr int kAlertVersion = 1;

struct PageNews {
  enum class Kind { Page, Missed, Test };
  Kind kind = Kind::Page;
  uint64_t page = 0;
  int node = 0;
  std::string user;  // UTF-8
  std::string alias;
  std::string reason;
  int64_t start = 0;                                          // seconds since the epoch
  machine::PageOutcome outcome = machine::PageOutcome::None;  // Missed
  std::string link;  // the node in the browser console, when its public URL is known
};

// The console's link to a node: PUBLIC_URL/?node=N; "" without a public URL.
std::string node_link(const std::string& public_url, int node);

std::string news_title(const PageNews& news);
std::string news_text(const PageNews& news);
// The webhook's document (docs: README's "When a caller pages").
std::string webhook_body(const PageNews& news);
// HMAC-SHA256 of body with secret, in hexadecimal.
std::string hmac_sha256_hex(const std::string& secret, const std::string& body);

// The job for a target that is not webpush (whose requests are made per subscription).
AlertJob job_for(const AlertConfig& config, const AlertTarget& target, const PageNews& news);

}  // namespace sysop
