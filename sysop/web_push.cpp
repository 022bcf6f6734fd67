/*
 * Sends page alerts to browsers by Web Push, in two stages. push_jobs makes one request per stored
 * subscription with the payload still in plain text; seal_push later encrypts that payload for the
 * browser and adds the signed VAPID header, and must do so once per request, before it is sent.
 * The stages share the state folder, which holds the VAPID private key and the list of
 * subscriptions. parse_subscription checks what a browser hands over, and store_subscription keeps
 * it for push_jobs to find.
 */
#include "sysop/web_push.h"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "machine/host/host_files.h"
#include "machine/host/page_log.h"

namespace sysop {
namespace {

// OpenSSL has a separate free function for each of its types. These deleters let unique_ptr call
// the right one, so the many early returns below need no clean-up of their own.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string key_path(const std::string& folder) {
  return folder + "/vapid-key.pem";
}
std::string subscriptions_path(const std::string& folder) {
  return folder + "/push-subscriptions.json";
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The key's public point, uncompressed (65 bytes).
std::string public_point(EVP_PKEY* key) {
  std::array<unsigned char, 65> out{};
  std::size_t len = 0;
  // An uncompressed P-256 point is the byte 04h followed by x and y of 32 bytes each, 65 in all.
  // Failure gives an empty string, which encrypt_push catches by its length check.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) !=
      1) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

Pkey make_p256() {
  return Pkey(EVP_EC_gen("P-256"));
}

// A P-256 public key from its uncompressed point.
Pkey peer_key(const std::string& point) {
  Pkey key(EVP_PKEY_new());
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  // OSSL_PARAM takes non-const pointers and does not copy what they point to, so the group name
  // and the point are held in local strings that live until the key is made.
  std::string group = "prime256v1";
  std::string pub = point;
  const std::array<OSSL_PARAM, 3> params{
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY,
                        const_cast<OSSL_PARAM*>(params.data())) != 1) {
    return nullptr;
  }
  return Pkey(made);
}

// The first derive, without a buffer, only asks for the length; the second writes the shared
// secret and sets the length really used. Both keys must be on the same curve, here P-256, which
// gives 32 bytes.
std::optional<std::string> ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    return std::nullopt;
  }
  std::string out(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Extract and expand in one call: the salt and input key material give an inner key, and info
// separates the outputs drawn from it. The result has exactly the asked length, or is nullopt when
// a step fails.
std::optional<std::string> hkdf(const std::string& salt, const std::string& ikm,
                                const std::string& info, std::size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::string out(length, '\0');
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), bytes(salt), static_cast<int>(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(ikm), static_cast<int>(ikm.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), static_cast<int>(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1) {
    return std::nullopt;
  }
  return out;
}

// Reads the key if the file is there and makes it on first use. The same key has to serve from
// then on, because a browser's subscription is bound to the public key it was made with. A file
// that holds no readable key is reported in why and not replaced, which would cut off the existing
// subscriptions.
Pkey load_vapid(const std::string& folder, std::string& why) {
  const std::string path = key_path(folder);
  if (std::FILE* f = std::fopen(path.c_str(), "re")) {
    Pkey key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    (void)std::fclose(f);
    if (!key) why = path + ": not a private key";
    return key;
  }
  if (!machine::host::make_state_folder(folder)) {
    why = folder + " cannot be made";
    return nullptr;
  }
  Pkey key = make_p256();
  // O_EXCL lets just one of several processes create the file, so a key already there is not
  // overwritten. Mode 0600 keeps the private key readable by its owner only.
  const machine::host::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // fclose closes the descriptor under the stream and UniqueFd closes its own, so the stream gets
  // a duplicate; sharing one would close it twice.
  std::FILE* f = fd.valid() ? ::fdopen(::dup(fd.get()), "w") : nullptr;
  if (!key || f == nullptr ||
      PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    if (f != nullptr) (void)std::fclose(f);
    // Another watcher made it first: that one is the key.
    if (!fd.valid()) return load_vapid(folder, why);
    why = path + " cannot be written";
    return nullptr;
  }
  (void)std::fclose(f);
  return key;
}

// Cuts the address before the first slash after the host, keeping scheme, host and port, which is
// the form the token's "aud" claim needs. With no slash after the host, find gives npos and substr
// keeps it all.
std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto path = url.find('/', scheme + 3);
  return url.substr(0, path);
}

}  // namespace

// EVP_EncodeBlock writes a terminating zero as well, hence the extra byte in the buffer. 16 bytes
// need 25 bytes of room and give 24 characters; dropping the two '=' leaves 22.
std::string base64url_encode(const std::string& in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(in),
                                static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(const std::string& text) {
  std::string t = text;
  for (char& c : t) {
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // The stripped padding is put back for EVP_DecodeBlock, which counts it as zero bytes in its
  // result, so pad is taken off again. 87 characters get one '=', decode to 66 bytes and are cut
  // to 65. A remainder of one character (pad 3) cannot come from whole bytes and is refused.
  const std::size_t pad = (4 - t.size() % 4) % 4;
  if (pad == 3) return std::nullopt;
  t.append(pad, '=');
  std::string out(t.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes(t),
                                static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string vapid_public_key(const std::string& state_folder, std::string& why) {
  const Pkey key = load_vapid(state_folder, why);
  if (!key) return "";
  return base64url_encode(public_point(key.get()));
}

std::optional<PushSubscription> parse_subscription(const std::string& json, std::string& why) {
  const auto j = nlohmann::json::parse(json, nullptr, false);
  // Text that does not parse gives a discarded value, which is not an object and fails the first
  // test. The order matters: indexing a const object by a missing key is undefined, so contains
  // comes before each access.
  if (!j.is_object() || !j.contains("endpoint") || !j["endpoint"].is_string() ||
      !j.contains("keys") || !j["keys"].is_object() || !j["keys"].contains("p256dh") ||
      !j["keys"]["p256dh"].is_string() || !j["keys"].contains("auth") ||
      !j["keys"]["auth"].is_string()) {
    why = "a push subscription (endpoint, keys.p256dh, keys.auth) is expected";
    return std::nullopt;
  }
  PushSubscription s{j["endpoint"], j["keys"]["p256dh"], j["keys"]["auth"]};
  if (s.endpoint.size() > 1024) {
    why = "the endpoint is too long";
    return std::nullopt;
  }
  if (const std::string bad = url_problem(s.endpoint); !bad.empty()) {
    why = "endpoint: " + bad;
    return std::nullopt;
  }
  const auto p = base64url_decode(s.p256dh);
  const auto a = base64url_decode(s.auth);
  // 65 bytes starting with 4 is the shape of an uncompressed point; peer_key then has OpenSSL
  // build a key from it. Checking at this stage refuses unusable keys while the browser's answer
  // is at hand, not when a page rings.
  if (!p || p->size() != 65 || (*p)[0] != 4 || !peer_key(*p) || !a || a->size() != 16) {
    why = "keys: a P-256 public key and a 16-byte auth secret are expected";
    return std::nullopt;
  }
  return s;
}

// A missing file, or one that is not a JSON array, reads as no subscriptions, and entries without
// an endpoint are left out. The order of the file is kept: oldest first.
std::vector<PushSubscription> load_subscriptions(const std::string& state_folder) {
  std::vector<PushSubscription> out;
  std::ifstream in(subscriptions_path(state_folder));
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  const auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& e : j) {
    if (e.is_object() && e.value("endpoint", "").size() > 0) {
      out.push_back(
          PushSubscription{e.value("endpoint", ""), e.value("p256dh", ""), e.value("auth", "")});
    }
  }
  return out;
}

bool store_subscription(const std::string& state_folder, const PushSubscription& s,
                        std::string& why) {
  auto all = load_subscriptions(state_folder);
  // The endpoint identifies a browser's subscription. Storing it again replaces the old keys and
  // moves it to the end, so the entries dropped from the front when the list is full are those
  // stored longest ago.
  std::erase_if(all, [&](const PushSubscription& o) { return o.endpoint == s.endpoint; });
  all.push_back(s);
  while (all.size() > kMaxPushSubscriptions) all.erase(all.begin());
  nlohmann::json j = nlohmann::json::array();
  for (const auto& e : all) {
    j.push_back({{"endpoint", e.endpoint}, {"p256dh", e.p256dh}, {"auth", e.auth}});
  }
  if (!machine::host::make_state_folder(state_folder)) {
    why = state_folder + " cannot be made";
    return false;
  }
  const std::string path = subscriptions_path(state_folder);
  // The list is written beside the real file and then renamed over it, so a reader sees the old
  // list or the new one, and a failed write leaves the old one in place.
  const std::string temp = path + ".new";
  {
    const machine::host::UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = j.dump() + "\n";
    if (!fd.valid() ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      why = temp + " cannot be written";
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    why = path + " cannot be written";
    return false;
  }
  return true;
}

// Without a link of its own, news for node 3 points to "/?node=3". The tag is the same for each
// push about one node. Bytes that are not valid UTF-8 are replaced in the dump, which would
// otherwise throw and lose the alert.
std::string push_payload(const PageNews& news) {
  const std::string url = news.link.empty() ? "/?node=" + std::to_string(news.node) : news.link;
  return nlohmann::json{{"version", kAlertVersion},
                        {"title", news_title(news)},
                        {"body", news_text(news)},
                        {"node", news.node},
                        {"url", url},
                        {"tag", "natterby-node-" + std::to_string(news.node)}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Makes a fresh key pair and salt for each message, so the AES key and nonce differ every time
// even for the same browser and payload. The browser can derive the same keys because the public
// half and the salt travel in the body.
std::optional<std::string> encrypt_push(const PushSubscription& s, const std::string& payload) {
  const auto ua_public = base64url_decode(s.p256dh);
  const auto auth = base64url_decode(s.auth);
  if (!ua_public || !auth) return std::nullopt;
  const Pkey peer = peer_key(*ua_public);
  const Pkey own = make_p256();
  if (!peer || !own) return std::nullopt;
  const std::string as_public = public_point(own.get());
  const auto shared = ecdh(own.get(), peer.get());
  if (!shared || as_public.size() != 65) return std::nullopt;
  // RFC 8291 section 3.4: the auth secret and both public keys into the key material.
  const std::string key_info = std::string("WebPush: info") + '\0' + *ua_public + as_public;
  const auto ikm = hkdf(*auth, *shared, key_info, 32);
  std::string salt(16, '\0');
  if (!ikm || RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), 16) != 1) {
    return std::nullopt;
  }
  // Key and nonce come from the same salt and material and differ through their info strings. The
  // zero byte belongs to each string and is added by hand, since std::string leaves out a
  // literal's terminator.
  const auto cek = hkdf(salt, *ikm, std::string("Content-Encoding: aes128gcm") + '\0', 16);
  const auto nonce = hkdf(salt, *ikm, std::string("Content-Encoding: nonce") + '\0', 12);
  if (!cek || !nonce) return std::nullopt;
  // One record, the last: the payload and its delimiter 02h.
  const std::string plain = payload + std::string(1, '\x02');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> c(EVP_CIPHER_CTX_new());
  // GCM output is as long as its input, and the 16 bytes more take the tag. A payload of 200 bytes
  // gives 201 with the delimiter and 217 sealed.
  std::string sealed(plain.size() + 16, '\0');
  int len = 0;
  int tail = 0;
  if (!c ||
      EVP_EncryptInit_ex(c.get(), EVP_aes_128_gcm(), nullptr, bytes(*cek), bytes(*nonce)) != 1 ||
      EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(sealed.data()), &len,
                        bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(sealed.data()) + len, &tail) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + len + tail) != 1) {
    return std::nullopt;
  }
  const uint32_t record_size = 4096;
  // The header the browser reads first: 16 bytes of salt, the record size in four bytes with the
  // highest first (4096 is 00 00 10 00), the length 65 and the public key. That makes 86 bytes
  // before the sealed text.
  std::string body = salt;
  for (int shift = 24; shift >= 0; shift -= 8) {
    body += static_cast<char>((record_size >> shift) & 0xFF);
  }
  body += static_cast<char>(as_public.size());
  body += as_public;
  body += sealed;
  return body;
}

std::optional<std::string> vapid_jwt(const std::string& state_folder, const std::string& endpoint,
                                     const std::string& subject) {
  std::string why;
  const Pkey key = load_vapid(state_folder, why);
  if (!key) return std::nullopt;
  // RFC 8292 lets a token run for at most 24 hours; 12 leave room for a clock that is off.
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(12))
                       .count();
  const std::string head = base64url_encode(R"({"typ":"JWT","alg":"ES256"})");
  const std::string claims = base64url_encode(
      nlohmann::json{{"aud", origin_of(endpoint)}, {"exp", exp}, {"sub", subject}}.dump());
  const std::string signing_input = head + "." + claims;
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  std::size_t der_len = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &der_len, bytes(signing_input), signing_input.size()) !=
          1) {
    return std::nullopt;
  }
  std::string der(der_len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &der_len,
                     bytes(signing_input), signing_input.size()) != 1) {
    return std::nullopt;
  }
  // JWS takes the signature as r and s side by side, 32 bytes each.
  const unsigned char* p = bytes(der);
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) return std::nullopt;
  // DER stores r and s as integers of varying length. BN_bn2binpad pads each with leading zeros to
  // 32 bytes, so a value of 31 bytes does not shift the other half.
  std::string raw(64, '\0');
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), reinterpret_cast<unsigned char*>(raw.data()), 32) !=
          32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), reinterpret_cast<unsigned char*>(raw.data()) + 32,
                   32) != 32) {
    return std::nullopt;
  }
  return signing_input + "." + base64url_encode(raw);
}

// Makes one job per subscription, numbered in file order: target "phone" with two browsers gives
// "phone#1" and "phone#2". The body stays plain here, and the request carries the browser's keys
// and the key folder for sealing.
std::vector<AlertJob> push_jobs(const std::string& state_folder, const AlertTarget& target,
                                const PageNews& news, const std::string& subject) {
  std::vector<AlertJob> out;
  const std::string payload = push_payload(news);
  int n = 0;
  for (const auto& s : load_subscriptions(state_folder)) {
    AlertJob job;
    job.target = target.name + "#" + std::to_string(++n);
    job.page = news.page;
    // Encrypted and signed by the sending process (seal_push).
    job.what = HttpRequest{s.endpoint,
                           {"Content-Type: application/octet-stream", "Content-Encoding: aes128gcm",
                            "TTL: 60", "Urgency: high"},
                           payload,
                           RequestSealing{{}, s.p256dh, s.auth, state_folder, subject}};
    out.push_back(std::move(job));
  }
  return out;
}

// Returns an empty string on success, otherwise the reason. The request is changed only after
// encryption and signing have both worked, so a failure leaves it as it was. A second call would
// encrypt the sealed body again.
std::string seal_push(HttpRequest& r) {
  const RequestSealing& z = r.sealing;
  std::string why;
  const std::string k = vapid_public_key(z.push_key_folder, why);
  if (k.empty()) return "Web Push: " + why;
  const auto body = encrypt_push(PushSubscription{r.url, z.push_p256dh, z.push_auth}, r.body);
  if (!body) return "Web Push: the message cannot be encrypted for this browser's keys";
  const auto jwt = vapid_jwt(z.push_key_folder, r.url, z.push_subject);
  if (!jwt) return "Web Push: the VAPID token cannot be signed";
  r.body = *body;
  r.headers.push_back("Authorization: vapid t=" + *jwt + ", k=" + k);
  return "";
}

// Looks only whether the file exists; unlike vapid_public_key it does not make the key or check
// that it can be read.
bool vapid_key_made(const std::string& state_folder) {
  struct stat st {};
  return ::stat(key_path(state_folder).c_str(), &st) == 0;
}

}  // namespace sysop
