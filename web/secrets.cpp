/*
 * Makes and checks the secrets that logins rest on. Fresh values all start from random_bytes;
 * hashes and MACs leave as lower-case hex through to_hex. The checks of TOTP and backup codes
 * compute the expected text and compare it with same_secret. Nothing here remembers what was used:
 * the caller keeps the last TOTP step and the stored backup codes.
 */
#include "web/secrets.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <stdexcept>

namespace web {

namespace {

constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string to_hex(const unsigned char* data, std::size_t n) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // A failure throws instead of returning the zero-filled string, which would otherwise pass for a
  // random token or salt.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("the system's random generator failed");
  }
  return out;
}

std::string random_hex(std::size_t n) {
  const std::string bytes = random_bytes(n);
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md.data(), &len, EVP_sha256(), nullptr);
  return to_hex(md.data(), len);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac.data(), &len);
  return to_hex(mac.data(), len);
}

bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal lengths, so these are compared first; a difference in length is
  // therefore answered at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password) {
  const std::string salt = random_bytes(kSaltBytes);
  // The length counts the closing NUL that the library writes, so the string is cut at it below;
  // left in, it would become part of the stored hash.
  const std::size_t size = argon2_encodedlen(kArgonPasses, kArgonMemoryKiB, kArgonLanes, kSaltBytes,
                                             kHashBytes, Argon2_id);
  std::string encoded(size, '\0');
  const int r = argon2id_hash_encoded(kArgonPasses, kArgonMemoryKiB, kArgonLanes, password.data(),
                                      password.size(), salt.data(), salt.size(), kHashBytes,
                                      encoded.data(), encoded.size());
  if (r != ARGON2_OK) throw std::runtime_error(argon2_error_message(r));
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool verify_password(const std::string& encoded, std::string_view password) {
  // The passes, memory, lanes and salt are read from the encoded text, so hashes made before a
  // change of the constants still verify. A malformed hash gives false, like a wrong password.
  return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

std::string base32_encode(std::string_view bytes) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    // Bits shifted out at the top have already been written, since at most 4 are left over before
    // each new byte. For "f" (01100110) the loop writes 01100 = M and keeps 110.
    buffer = (buffer << 8) | static_cast<uint8_t>(c);
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  // The left-over bits are filled with zeros on the right: 110 becomes 11000 = Y, so "f" encodes
  // as "MY".
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

std::optional<std::string> base32_decode(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    // Lower case is accepted, but a space, a dash or an = makes the whole text fail. Empty text
    // decodes to an empty string.
    const auto at = kBase32.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (at == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(at);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  // Bits short of a full byte are dropped unchecked: "MY" gives 10 bits, of which 8 make "f".
  return out;
}

std::string totp_code(std::string_view secret, int64_t step) {
  std::array<unsigned char, 8> counter{};
  // The step is written big-endian, as TOTP demands, so its lowest byte goes last.
  for (int i = 7; i >= 0; --i) {
    counter.at(static_cast<std::size_t>(i)) = static_cast<unsigned char>(step & 0xFF);
    step >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter.data(), counter.size(),
       mac.data(), &len);
  // The low four bits of the last byte choose where the number is read. The offset is at most 15,
  // so the four bytes end at index 18 of SHA-1's 20; the top bit is masked to keep the number
  // within 31 bits.
  const unsigned offset = mac.at(len - 1) & 0x0F;
  const uint32_t binary = ((uint32_t{mac.at(offset)} & 0x7FU) << 24) |
                          (uint32_t{mac.at(offset + 1)} << 16) |
                          (uint32_t{mac.at(offset + 2)} << 8) | uint32_t{mac.at(offset + 3)};
  std::string code = std::to_string(binary % 1000000);
  // Leading zeros are part of the code: 4321 becomes "004321".
  return std::string(6 - code.size(), '0') + code;
}

std::optional<int64_t> totp_accepts(std::string_view secret, std::string_view code,
                                    int64_t now_step, int64_t last_used) {
  if (code.size() != 6) return std::nullopt;
  std::optional<int64_t> found;
  for (int64_t step = now_step - 1; step <= now_step + 1; ++step) {
    // All three steps are tried even after a match, and the latest match wins. With now_step and
    // last_used both 100, only the code of step 101 is accepted. The caller must store the
    // returned step as the new last_used, or the same code works again.
    if (same_secret(totp_code(secret, step), code) && step > last_used) found = step;
  }
  return found;
}

std::vector<BackupCode> make_backup_codes(int count) {
  std::vector<BackupCode> codes;
  for (int i = 0; i < count; ++i) {
    BackupCode c;
    // 7 bytes are 56 bits and encode to 12 characters; the first ten carry 50 random bits.
    c.code = base32_encode(random_bytes(7)).substr(0, 10);
    for (char& ch : c.code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string salt = random_hex(8);
    // The salt is hashed as its hex text, not as raw bytes, and the code in lower case;
    // backup_code_matches has to do the same.
    c.stored = salt + ":" + sha256_hex(salt + c.code);
    codes.push_back(std::move(c));
  }
  return codes;
}

bool backup_code_matches(const std::string& stored, std::string_view code) {
  const auto colon = stored.find(':');
  // A stored entry without a colon matches nothing. A match does not use the code up; removing the
  // entry is left to the caller.
  if (colon == std::string::npos) return false;
  std::string typed(code);
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const std::string salt = stored.substr(0, colon);
  return same_secret(stored.substr(colon + 1), sha256_hex(salt + typed));
}

}  // namespace web
