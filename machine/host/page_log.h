#pragma once
// The page log: one JSON line for every page that ended, appended by the door itself, so a
// page is on record even when no watcher runs; the sysop's consoles show those nobody
// answered as missed pages until the sysop marks them seen.
//
// The folder is $XDG_STATE_HOME/natterby (else ~/.local/state/natterby), owner-only; the log
// is pages.jsonl in it (0600), each line
//   {"version":1,"node":3,"user":"Ann Lee","alias":"","reason":"Hi","start":1767000000,
//    "end":1767000018,"outcome":"ran_out"}
// with texts in UTF-8 from code page 437 and times in seconds since the epoch. pages-seen
// holds how many bytes of the log the sysop has seen: the pages after it are new.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/door_status.h"
#include "machine/host/host_files.h"
#include "machine/settings.h"

namespace machine::host {

inline constexpr int kPageLogVersion = 1;

// The state folder: $XDG_STATE_HOME/natterby, else $HOME/.local/state/natterby.
std::string page_state_folder(const EnvLookup& lookup);
std::string page_log_path(const std::string& folder);
std::string pages_seen_path(const std::string& folder);

struct PageRecord {
  int node = 0;
  std::string user;  // UTF-8
  std::string alias;
  std::string reason;
  int64_t start = 0;  // seconds since the epoch
  int64_t end = 0;
  PageOutcome outcome = PageOutcome::Other;
  std::size_t offset = 0;  // where its line starts in the log
};

// The line for one page, its line end included.
std::string page_log_line(const PageRecord& page);

// The door's writer: notes when a page starts (the wall clock), and appends the page's line
// when it ends, or when the program ends while it rings.
class PageLog final : public DoorStatusWatcher {
 public:
  // report is given one line, the first time the log cannot be written.
  PageLog(std::string folder, std::function<void(const std::string&)> report);
  void door_status_changed(const DoorStatus& status, DoorEvent event) override;

 private:
  void append(const DoorStatus& status, PageOutcome outcome);

  std::string folder_;
  std::function<void(const std::string&)> report_;
  std::optional<int64_t> started_;
  bool failed_ = false;
};

// Makes the state folder (0700) when it is missing; false, with errno, when it cannot.
bool make_state_folder(const std::string& folder);

// The pages in the log from offset on; lines that are not whole or not a page's are skipped.
std::vector<PageRecord> read_page_log(const std::string& log_path, std::size_t from = 0);

// The pages that ended unanswered since the sysop last marked them seen.
std::vector<PageRecord> missed_pages(const std::string& folder);
// Marks every page logged so far as seen; false when that cannot be written.
bool mark_pages_seen(const std::string& folder);

}  // namespace machine::host
