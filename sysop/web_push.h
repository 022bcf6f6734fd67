#pragma once
// The browser console's own Web Push: the VAPID key pair (RFC 8292), made at first start and
// kept owner-only in the state folder; the browsers that subscribed from the console's page;
// and each page's message to them, encrypted for each browser (RFC 8291, aes128gcm of
// RFC 8188) and sent to its push service (RFC 8030). OpenSSL does the crypto.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sysop/alert_messages.h"
#include "sysop/alert_sender.h"

namespace sysop {

inline constexpr std::size_t kMaxPushSubscriptions = 32;

struct PushSubscription {
  std::string endpoint;  // the push service's URL for this browser
  std::string p256dh;    // its public key, base64url (65 bytes uncompressed P-256)
  std::string auth;      // its auth secret, base64url (16 bytes)
};

std::string base64url_encode(const std::string& bytes);
std::optional<std::string> base64url_decode(const std::string& text);

// The VAPID key's public half (base64url, uncompressed point), making the pair when there is
// none yet (vapid-key.pem, 0600); "" with why when it cannot.
std::string vapid_public_key(const std::string& state_folder, std::string& why);

// The subscription from the page's JSON ({"endpoint": ..., "keys": {"p256dh": ..., "auth": ...}});
// nullopt with why when it is not one.
std::optional<PushSubscription> parse_subscription(const std::string& json, std::string& why);
// Adds it (the same endpoint replaced; the oldest dropped beyond the bound); false with why.
bool store_subscription(const std::string& state_folder, const PushSubscription& s,
                        std::string& why);
std::vector<PushSubscription> load_subscriptions(const std::string& state_folder);

// The notification's document: {"version":1,"title","body","node","url","tag"}.
std::string push_payload(const PageNews& news);
// The payload encrypted for one browser (salt, record size, the sender's key, the record).
std::optional<std::string> encrypt_push(const PushSubscription& s, const std::string& payload);
// The Authorization header's JWT for an endpoint: aud its origin, exp 12 hours on, sub.
std::optional<std::string> vapid_jwt(const std::string& state_folder, const std::string& endpoint,
                                     const std::string& subject);

// One request per subscribed browser, its payload in plain: seal_push encrypts and signs it.
std::vector<AlertJob> push_jobs(const std::string& state_folder, const AlertTarget& target,
                                const PageNews& news, const std::string& subject);
// Encrypts a push request's body for its browser and adds its VAPID Authorization, as its
// sealing says (in the sending process); "" or what is wrong.
std::string seal_push(HttpRequest& request);
// Whether the VAPID key pair has been made (a look at its file, no crypto).
bool vapid_key_made(const std::string& state_folder);

}  // namespace sysop
