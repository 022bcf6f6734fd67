#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "machine/host/host_files.h"
#include "machine/host/problem_record.h"
#include "machine/host/sysop_folder.h"

// The system log and the record in the sysop folder, on a POSIX host.

namespace machine::host {
namespace {

// The record file in folder, opened (created owner-only when missing); none when it is a
// link, not a plain file, or another user's.
UniqueFd open_record(const std::string& folder, int flags) {
  UniqueFd fd(::open((folder + "/" + kProblemRecordName).c_str(),
                     flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    return UniqueFd();
  }
  if ((st.st_mode & 077) != 0) (void)::fchmod(fd.get(), 0600);
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  std::array<char, 4096> buf{};
  while (text.size() < 2 * kRecordBytes) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(text.size()));
    if (n <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return text;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  std::array<char, 32> text{};
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "?";
  }
  return text.data();
}

class SystemProblemLog final : public ProblemLog {
 public:
  SystemProblemLog(std::string program_name, std::string folder,
                   std::optional<uint32_t> sysop_group)
      : ident_(std::move(program_name)), folder_(std::move(folder)), group_(sysop_group) {
    ::openlog(ident_.c_str(), LOG_PID, LOG_USER);
  }
  ~SystemProblemLog() override { ::closelog(); }
  SystemProblemLog(const SystemProblemLog&) = delete;
  SystemProblemLog& operator=(const SystemProblemLog&) = delete;

  void report(Problem kind, std::string_view text, std::optional<uint16_t> node) override {
    const std::string message = problem_with_node(text, node);
    ::syslog(kind == Problem::Failure ? LOG_ERR : LOG_WARNING, "%s", message.c_str());
    record(problem_record_line(local_time_text(), ident_, kind, text, node));
  }

 private:
  void record(const std::string& line) {
    if (folder_.empty()) return;
    try {
      prepare_sysop_folder(folder_, group_);
    } catch (const std::runtime_error&) {
      return;  // not a folder this user may use: the system log has it all the same
    }
    const UniqueFd fd = open_record(folder_, O_RDWR | O_CREAT);
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX) != 0) return;
    const std::string updated = record_with(read_all(fd.get()), line);
    if (::pwrite(fd.get(), updated.data(), updated.size(), 0) ==
        static_cast<ssize_t>(updated.size())) {
      (void)::ftruncate(fd.get(), static_cast<off_t>(updated.size()));
    }
    // The lock goes with the descriptor.
  }

  std::string ident_;  // syslog keeps the pointer: it lives as long as the log is open
  std::string folder_;
  std::optional<uint32_t> group_;
};

}  // namespace

std::vector<std::string> read_problem_record(const std::string& folder) {
  std::vector<std::string> lines;
  const UniqueFd fd = open_record(folder, O_RDONLY);
  if (!fd.valid()) return lines;
  const std::string text = read_all(fd.get());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::shared_ptr<ProblemLog> make_problem_log(std::string program_name, const EnvLookup& lookup) {
  std::optional<uint32_t> group;
  try {
    group = sysop_group(lookup);
  } catch (const std::exception&) {
    group.reset();  // the settings refuse it themselves, and that is what gets logged
  }
  return std::make_shared<SystemProblemLog>(std::move(program_name), sysop_folder(lookup), group);
}

}  // namespace machine::host
