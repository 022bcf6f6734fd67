#pragma once
// The console's secrets: random tokens, argon2id password hashes, TOTP codes (RFC 6238:
// HMAC-SHA1, 30 s steps, 6 digits) and single-use backup codes. The crypto is OpenSSL's and
// libargon2's; this only lays out what goes in and out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// n random bytes from the system's generator, raw or as lower-case hex (2n characters).
std::string random_bytes(std::size_t n);
std::string random_hex(std::size_t n);
// The SHA-256 of text, as hex.
std::string sha256_hex(std::string_view text);
// HMAC-SHA256 of text under key, as hex.
std::string hmac_sha256_hex(std::string_view key, std::string_view text);
// Compares in time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// argon2id with the parameters README names (19 MiB, 2 passes, 1 lane), in the encoded form
// that carries them and the salt.
inline constexpr uint32_t kArgonMemoryKiB = 19 * 1024;
inline constexpr uint32_t kArgonPasses = 2;
inline constexpr uint32_t kArgonLanes = 1;
std::string hash_password(std::string_view password);
bool verify_password(const std::string& encoded, std::string_view password);

// RFC 4648 base32 without padding, as authenticator apps take a TOTP secret.
std::string base32_encode(std::string_view bytes);
std::optional<std::string> base32_decode(std::string_view text);

inline constexpr int64_t kTotpStepSeconds = 30;
// The six-digit code of a secret (raw bytes) for a time step.
std::string totp_code(std::string_view secret, int64_t step);
// The step within ±1 of now_step whose code is code and that is later than last_used; nullopt
// when there is none (a wrong code, or one already used).
std::optional<int64_t> totp_accepts(std::string_view secret, std::string_view code,
                                    int64_t now_step, int64_t last_used);

// Backup codes are stored as salt:sha256(salt code); each is ten characters of base32.
struct BackupCode {
  std::string code;    // shown once
  std::string stored;  // salt:hash
};
std::vector<BackupCode> make_backup_codes(int count);
bool backup_code_matches(const std::string& stored, std::string_view code);

}  // namespace web
