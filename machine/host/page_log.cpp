/*
 * Turns page events into JSON lines appended to a log, and reads them back to find the pages
 * nobody answered. On the writing side a start time is held from PageStarted until append uses it
 * up, which gives one line per page. On the reading side missed_pages starts at the byte offset
 * kept in a second small file, and mark_pages_seen moves that offset to the log's present size.
 * The two files are tied only by that byte count, so it holds only while the log grows at its end
 * and earlier lines stay as they are.
 */
#include "machine/host/page_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "machine/host/cp437.h"

namespace machine::host {
namespace {

std::string utf8_of(const std::string& cp437_text) {
  std::string out;
  for (const char c : cp437_text) {
    cp437::append_utf8(out, cp437::to_unicode(static_cast<uint8_t>(c)));
  }
  return out;
}

int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A short write goes round again with the rest; a write of 0 bytes counts as failure, so the
    // loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t seen_offset(const std::string& folder) {
  std::ifstream in(pages_seen_path(folder));
  std::size_t offset = 0;
  // A missing or unreadable number gives 0, which makes the whole log count as new rather than
  // hiding pages.
  if (in >> offset) return offset;
  return 0;
}

}  // namespace

std::string page_state_folder(const EnvLookup& lookup) {
  // A relative XDG_STATE_HOME is ignored, since it would name a different folder for each working
  // directory.
  if (const auto state = lookup("XDG_STATE_HOME"); state && !state->empty() && (*state)[0] == '/') {
    return *state + "/natterby";
  }
  const auto home = lookup("HOME");
  return (home && !home->empty() ? *home : std::string("/tmp")) + "/.local/state/natterby";
}

std::string page_log_path(const std::string& folder) {
  return folder + "/pages.jsonl";
}

std::string pages_seen_path(const std::string& folder) {
  return folder + "/pages-seen";
}

std::string page_log_line(const PageRecord& page) {
  // Dumped without indentation, and a line end inside a text is escaped, so a record stays on one
  // line as read_page_log needs.
  const nlohmann::json j{{"version", kPageLogVersion},
                         {"node", page.node},
                         {"user", page.user},
                         {"alias", page.alias},
                         {"reason", page.reason},
                         {"start", page.start},
                         {"end", page.end},
                         {"outcome", page_outcome_key(page.outcome)}};
  // Bytes that are not UTF-8 cannot come from the code page's conversion; replaced all the same.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool make_state_folder(const std::string& folder) {
  // Its parents as any XDG folder's: the user's own.
  for (std::size_t at = 1; at != std::string::npos && at < folder.size();) {
    // Each round makes one more level: "/home/ann" gives "/home", then, as no further slash is
    // found, the whole path, and the loop ends. Levels already there pass as EEXIST.
    at = folder.find('/', at + 1);
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST above does not tell what is there. lstat does not follow a link, so a symlink in the
  // folder's place is refused, as is a folder of another user.
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EPERM;
    return false;
  }
  return true;
}

PageLog::PageLog(std::string folder, std::function<void(const std::string&)> report)
    : folder_(std::move(folder)), report_(std::move(report)) {}

void PageLog::door_status_changed(const DoorStatus& status, DoorEvent event) {
  if (event == DoorEvent::PageStarted) {
    started_ = wall_now();
  } else if (event == DoorEvent::PageEnded && started_) {
    // append clears started_, so the Ended event that follows a finished page adds no second line.
    append(status, status.page_outcome);
  } else if (event == DoorEvent::Ended && started_) {
    // Still ringing as the program ended: its outcome comes from how it ended.
    append(status, status.page_outcome != PageOutcome::None
                       ? status.page_outcome
                       : page_outcome_at_end(status.exit_code.value_or(-1)));
  }
}

void PageLog::append(const DoorStatus& status, PageOutcome outcome) {
  PageRecord page;
  page.node = status.node;
  page.user = utf8_of(status.user_name);
  page.alias = utf8_of(status.alias);
  page.reason = utf8_of(status.page_reason);
  page.start = *started_;
  page.end = wall_now();
  page.outcome = outcome;
  // Cleared before the write is tried: a page that cannot be written is given up, not logged again
  // at the program's end.
  started_.reset();
  const std::string path = page_log_path(folder_);
  bool ok = make_state_folder(folder_);
  if (ok) {
    const UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // One write of the whole line, so lines of doors ending together never mix.
    ok = fd.valid() && write_all(fd.get(), page_log_line(page));
  }
  // failed_ silences only further reports; later pages still try to write.
  if (!ok && !failed_) {
    failed_ = true;
    if (report_) report_("The page log " + path + " cannot be written: " + std::strerror(errno));
  }
}

std::vector<PageRecord> read_page_log(const std::string& log_path, std::size_t from) {
  std::vector<PageRecord> out;
  std::ifstream in(log_path, std::ios::binary);
  if (!in) return out;
  in.seekg(static_cast<std::streamoff>(from));
  if (!in) return out;
  std::size_t offset = from;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = offset;
    // Counts the line end getline took off: a line of 119 bytes at offset 400 puts the next one at
    // 520. Skipped lines count too, so later offsets stay true.
    offset += line.size() + 1;
    if (in.eof()) break;  // a line still being written
    // With exceptions off, bad JSON gives a discarded value, which is no object and is skipped by
    // the next test.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j.contains("outcome") || !j["outcome"].is_string()) continue;
    PageRecord p;
    p.node = j.value("node", 0);
    p.user = j.value("user", "");
    p.alias = j.value("alias", "");
    p.reason = j.value("reason", "");
    p.start = j.value("start", int64_t{0});
    p.end = j.value("end", int64_t{0});
    p.outcome = page_outcome_of_key(j["outcome"].get<std::string>());
    p.offset = at;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<PageRecord> missed_pages(const std::string& folder) {
  std::vector<PageRecord> out;
  for (auto& p : read_page_log(page_log_path(folder), seen_offset(folder))) {
    if (page_missed(p.outcome)) out.push_back(std::move(p));
  }
  return out;
}

bool mark_pages_seen(const std::string& folder) {
  struct stat st {};
  const std::string log = page_log_path(folder);
  // The size is taken before anything is written, so a page logged meanwhile stays new. No log yet
  // means 0.
  const auto size = ::stat(log.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (!make_state_folder(folder)) return false;
  const std::string path = pages_seen_path(folder);
  // Written beside the real file and renamed over it, so a reader finds either the old number or
  // the new one, never half of one.
  const std::string temp = path + ".new";
  {
    const UniqueFd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() || !write_all(fd.get(), std::to_string(size) + "\n")) return false;
  }
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace machine::host
