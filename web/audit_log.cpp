/*
 * Appends one escaped, blank-separated line per event to an owner-only file. The constructor opens
 * and checks the file, line builds the text without touching any state, and write stamps it with
 * the current time and hands it over in one call. With an empty path no file is opened and each
 * write does nothing.
 */
#include "web/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace web {

std::string escape_field(std::string_view text, bool blanks) {
  if (text.empty()) return "-";
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and print as more than two hex
    // digits.
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x7F up are escaped too, so a UTF-8 "é" is written \xC3\xA9 and the log stays
    // plain ASCII.
    if (u < 0x20 || (u == 0x20 && !blanks) || u >= 0x7F || c == '\\') {
      std::array<char, 5> buf{};
      std::snprintf(buf.data(), buf.size(), "\\x%02X", u);
      out += buf.data();
    } else {
      out += c;
    }
  }
  return out;
}

AuditLog::AuditLog(const std::string& path) {
  if (path.empty()) return;
  fd_ = machine::host::UniqueFd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) throw std::runtime_error(path + ": " + std::strerror(errno));
  struct stat st {};
  // The 0600 above applies only to a file that open creates; one that was already there is checked
  // here.
  if (::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) != 0) {
    throw std::runtime_error(path + ": the audit log must be a plain file only its owner may " +
                             "read (chmod 600)");
  }
}

std::string AuditLog::line(std::chrono::system_clock::time_point at, std::string_view account,
                           std::string_view address, std::string_view event,
                           std::string_view detail) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string out = stamp.data();
  out += ' ' + escape_field(account) + ' ' + escape_field(address) + ' ' + escape_field(event);
  // An empty detail is left off altogether, while the three fields before it are written as "-"
  // when empty.
  if (!detail.empty()) out += ' ' + escape_field(detail, true);
  out += '\n';
  return out;
}

void AuditLog::write(std::string_view account, std::string_view address, std::string_view event,
                     std::string_view detail) {
  if (!fd_.valid()) return;
  const std::string text = line(std::chrono::system_clock::now(), account, address, event, detail);
  // One write per line on an append-only descriptor: lines never interleave.
  if (::write(fd_.get(), text.data(), text.size()) < 0) {
    // A failed write is reported and not thrown, so the action being logged goes on.
    std::fprintf(stderr, "natterby-web: the audit log: %s\n", std::strerror(errno));
  }
}

}  // namespace web
