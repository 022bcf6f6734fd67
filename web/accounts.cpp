/*
 * Turns the tab-separated accounts text into records and back, and keeps that text on disk. A load
 * opens the file, checks the open descriptor's type, owner and mode, and then parses it. An update
 * holds an exclusive lock while it loads, lets the caller change the records in memory, and writes
 * the whole text to a side file that is renamed into place. Plain loads take no lock: the rename
 * shows them either the old file or the new one.
 */
#include "web/accounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "machine/host/host_files.h"

namespace web {

namespace {

using machine::host::UniqueFd;

// Empty pieces are kept: "a,,b" gives three parts, and text ending in a newline gives an empty
// last line. The parts are views into s, so its text must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::string mode_text(mode_t mode) {
  // The mask leaves at most four octal digits, such as "0640", which fit with their terminator.
  std::array<char, 8> buf{};
  std::snprintf(buf.data(), buf.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return buf.data();
}

// Reads errno, so call it before anything else can change that.
std::string system_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buf.data(), static_cast<std::size_t>(n));
    // The limit is 4 MiB, checked after each block, so the text exceeds it by at most one buffer
    // before this throws.
    if (text.size() > (4U << 20)) throw std::runtime_error("the accounts file is too large");
  }
}

void check_modes(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + " is not a plain file");
  if (st.st_uid != ::geteuid()) throw std::runtime_error(path + " belongs to another user");
  // 077 covers the bits of group and others: 0640 leaves 040 and is refused, while 0600 and 0400
  // leave nothing and pass.
  if ((st.st_mode & 077) != 0) {
    throw std::runtime_error(path + " has mode " + mode_text(st.st_mode) +
                             ": group and others may reach it; make it 0600 (chmod 600 " + path +
                             ")");
  }
}

void make_folders(const std::string& path) {
  const auto slash = path.rfind('/');
  // Ends the recursion: the path has no folder part, or its folder is the root.
  if (slash == std::string::npos || slash == 0) return;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  // Parents come first, because mkdir makes only the last folder of a path. EEXIST below means
  // another process made it in the meantime.
  make_folders(folder);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(system_error(folder));
  }
}

}  // namespace

// None of these characters is a tab, newline or '#', so a name can neither break its line into
// other fields nor turn it into a comment.
bool valid_account_name(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// The pointer goes into the vector, so adding or removing accounts can leave it dangling.
const Account* AccountsFile::find(std::string_view name) const {
  const auto it = std::find_if(accounts.begin(), accounts.end(),
                               [&](const Account& a) { return a.name == name; });
  return it == accounts.end() ? nullptr : &*it;
}

Account* AccountsFile::find(std::string_view name) {
  // as_const picks the const overload, without which this would call itself. Casting const away is
  // sound because this object is not const here.
  return const_cast<Account*>(std::as_const(*this).find(name));
}

AccountsFile parse_accounts(std::string_view text, const std::string& path) {
  AccountsFile file;
  int number = 0;
  for (std::string_view line : split(text, '\n')) {
    // Comments and empty lines count too, so the number matches what an editor shows.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const auto fields = split(line, '\t');
    const auto fail = [&](const std::string& why) {
      std::string where = path;
      where += ", line " + std::to_string(number) + ": ";
      where += why;
      throw std::runtime_error(where);
    };
    // fail throws, so the fixed indexes below are reached only with all six fields present.
    if (fields.size() != 6) fail("not six tab-separated fields");
    Account a;
    a.name = fields[0];
    if (!valid_account_name(a.name)) fail("not an account name");
    if (file.find(a.name) != nullptr) fail("the account " + a.name + " comes twice");
    a.password_hash = fields[1];
    if (!a.password_hash.starts_with("$argon2id$")) fail("not an argon2id hash");
    if (fields[2] != "-") a.totp_secret = fields[2];
    // stoll and stoull throw both for text that is no number and for one out of range; either ends
    // in the same message.
    try {
      a.totp_last_step = std::stoll(std::string(fields[3]));
      a.unlocks = std::stoull(std::string(fields[5]));
    } catch (const std::exception&) {
      fail("not a number");
    }
    if (fields[4] != "-") {
      for (std::string_view code : split(fields[4], ',')) a.backup_codes.emplace_back(code);
    }
    file.accounts.push_back(std::move(a));
  }
  return file;
}

std::string format_accounts(const AccountsFile& file) {
  std::string out =
      "# natterby-web accounts: name, argon2id hash, TOTP secret, last TOTP step, backup "
      "codes, unlocks\n";
  for (const Account& a : file.accounts) {
    std::string backup;
    for (const std::string& c : a.backup_codes) backup += (backup.empty() ? "" : ",") + c;
    // "-" stands in for an empty secret or code list, as parse_accounts expects. The commas inside
    // an argon2id hash do no harm, since the line is split at tabs and only the code field at
    // commas.
    out += a.name + '\t' + a.password_hash + '\t' + (a.totp_secret.empty() ? "-" : a.totp_secret) +
           '\t' + std::to_string(a.totp_last_step) + '\t' + (backup.empty() ? "-" : backup) + '\t' +
           std::to_string(a.unlocks) + '\n';
  }
  return out;
}

std::string default_accounts_path(
    const std::function<std::optional<std::string>(const char*)>& env) {
  // A variable that is set but empty counts as unset, here and for the next one.
  if (auto v = env("NATTERBY_WEB_USERS"); v && !v->empty()) return *v;
  if (auto v = env("XDG_CONFIG_HOME"); v && !v->empty()) return *v + "/natterby/web-users";
  return env("HOME").value_or("") + "/.config/natterby/web-users";
}

AccountsFile load_accounts(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    throw std::runtime_error(system_error(path));
  }
  struct stat st {};
  // Asks the descriptor and not the path, so the file checked is the one read even if the name is
  // replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) throw std::runtime_error(system_error(path));
  check_modes(path, st);
  return parse_accounts(read_all(fd.get()), path);
}

bool update_accounts(const std::string& path, const std::function<bool(AccountsFile&)>& change) {
  make_folders(path);
  // The lock needs a file of its own: the rename puts a new file under path, and a lock on the old
  // one would no longer hold off others. It is released when the descriptor closes, on return or
  // on a throw.
  const std::string lock_path = path + ".lock";
  const UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) throw std::runtime_error(system_error(lock_path));
  if (::flock(lock.get(), LOCK_EX) != 0) throw std::runtime_error(system_error(lock_path));
  // Loaded under the lock, so a change made by another process just before is not overwritten.
  AccountsFile file = load_accounts(path);
  if (!change(file)) return false;
  const std::string text = format_accounts(file);
  // A side file left by an interrupted update is removed first, or O_EXCL would refuse to create
  // this one.
  const std::string aside = path + ".new";
  ::unlink(aside.c_str());
  const UniqueFd out(
      ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) throw std::runtime_error(system_error(aside));
  std::size_t done = 0;
  // write may take less than it was given, so it goes on from where it stopped.
  while (done < text.size()) {
    const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(system_error(aside));
    done += static_cast<std::size_t>(n);
  }
  // The data is forced to disk before the rename, or a crash could leave the name on a file whose
  // contents never got there.
  if (::fsync(out.get()) != 0 || ::rename(aside.c_str(), path.c_str()) != 0) {
    throw std::runtime_error(system_error(path));
  }
  return true;
}

}  // namespace web
