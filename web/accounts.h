#pragma once
// The console's accounts file (NATTERBY_WEB_USERS): one line per account, fields separated by
// tabs: name, argon2id hash, TOTP secret (base32, "-" for none), the last TOTP step taken,
// backup codes still unused (salt:hash, comma-separated, "-" for none), and an unlock count
// that `natterby-web unlock` raises so a running server clears the account's limits.
// Lines starting with '#' are kept as comments. The file is owner-only (0600) in an
// owner-only folder; every change is made under a lock, written aside and renamed over it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct Account {
  std::string name;
  std::string password_hash;
  std::string totp_secret;  // base32, empty when none
  int64_t totp_last_step = 0;
  std::vector<std::string> backup_codes;
  uint64_t unlocks = 0;

  // What ends the account's sessions when it changes.
  [[nodiscard]] bool same_credentials(const Account& other) const {
    return password_hash == other.password_hash && totp_secret == other.totp_secret;
  }
};

// Letters, digits, '.', '_' and '-', 1 to 32 of them.
bool valid_account_name(std::string_view name);

struct AccountsFile {
  std::vector<Account> accounts;
  [[nodiscard]] const Account* find(std::string_view name) const;
  Account* find(std::string_view name);
};

// The file's text and back; parse throws std::runtime_error naming the line.
AccountsFile parse_accounts(std::string_view text, const std::string& path);
std::string format_accounts(const AccountsFile& file);

// The default place: $XDG_CONFIG_HOME/natterby/web-users, else ~/.config/natterby/web-users.
std::string default_accounts_path(
    const std::function<std::optional<std::string>(const char*)>& env);

// Reads the file; a missing file has no accounts. Throws std::runtime_error naming the file
// and its mode when group or others may read or write it, or when it is not a plain file.
AccountsFile load_accounts(const std::string& path);

// Reads, changes and writes the file under its lock, making the folder (0700) and the file
// (0600) when they are missing. change returns false to leave the file as it was.
bool update_accounts(const std::string& path, const std::function<bool(AccountsFile&)>& change);

}  // namespace web
