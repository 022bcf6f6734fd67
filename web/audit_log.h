#pragma once
// The console's audit log (NATTERBY_WEB_LOG): one line per event, appended to an owner-only
// file: the time (UTC), the account, the client's address, the event, and the rest of the
// line what it concerns. A backslash and every byte outside printable ASCII are escaped as
// \xNN, and a blank too in the first four fields, so text from a client can neither split a
// line nor pass for another field. Callers never hand it a password, a code, a token or a
// cookie.

#include <chrono>
#include <string>
#include <string_view>

#include "machine/host/host_files.h"

namespace web {

// blanks: whether a blank stays as it is (the last field).
std::string escape_field(std::string_view text, bool blanks = false);

class AuditLog {
 public:
  // An empty path logs nowhere. Throws std::runtime_error when the file cannot be opened, or
  // when it exists and group or others may reach it.
  explicit AuditLog(const std::string& path);

  void write(std::string_view account, std::string_view address, std::string_view event,
             std::string_view detail = {});
  // The line write() appends, for a time.
  static std::string line(std::chrono::system_clock::time_point at, std::string_view account,
                          std::string_view address, std::string_view event,
                          std::string_view detail);

 private:
  machine::host::UniqueFd fd_;
};

}  // namespace web
