/*
 * Shows the sysop the running doors in an overview and lets one be attached, its screen and keys
 * passed through; print_list() writes the same rows as text once. Session runs a loop of draw,
 * wait and handle: wait() polls signals, console, folders and door links, and run() then hands
 * link events to on_event() and keys to on_key(). attached_ decides between the overview and a
 * door, and shell_ says that the door's shell has the terminal. Doors are tracked by process id,
 * so selection and ringing survive a new sort of the rows. Closed links are dropped last in a
 * turn, after their events are handled.
 */
#include "sysop/sysop_app.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>

#include "machine/host/page_log.h"
#include "machine/host/signal_watcher.h"
#include "machine/host/terminal_console.h"
#include "machine/scan_codes.h"
#include "sysop/availability.h"
#include "sysop/client_speaker.h"
#include "sysop/door_directory.h"
#include "sysop/overview.h"
#include "sysop/problems.h"
#include "sysop/watch_app.h"

namespace sysop {
namespace {

namespace host = machine::host;
namespace key = machine::key;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a look at the doors waits for each to say how it stands.
constexpr milliseconds kGatherTime{2000};
// Digits typed further apart than this start a new node number.
constexpr milliseconds kDigitGap{1500};
// How often the folders are scanned again where the directory says it needs polling.
constexpr milliseconds kPollFolders{2000};
constexpr uint8_t kHintAttr = 0x70;

// A path without a slash comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

std::vector<DoorRow> rows_of(const std::vector<std::unique_ptr<DoorLink>>& links,
                             Clock::time_point now) {
  std::vector<DoorRow> rows;
  for (const auto& link : links) {
    // A row needs both the hello, for its pid, and a status, so a door that has not yet sent both
    // is left out.
    if (link->closed() || !link->status() || !link->hello()) continue;
    rows.push_back(DoorRow{link->hello()->pid, base_name(link->path()), *link->status(),
                           link->seconds_left(now)});
  }
  sort_rows(rows);
  return rows;
}

// Flushes and reads every link until each has said how it stands, or the time is up.
void gather(DoorDirectory& dir, std::vector<std::unique_ptr<DoorLink>>& links) {
  dir.scan(links);
  const auto until = Clock::now() + kGatherTime;
  for (;;) {
    std::vector<pollfd> fds;
    for (const auto& link : links) {
      // A link that has given its status is no longer polled, so the loop ends early once all have
      // answered or closed. A silent door costs the full two seconds.
      if (link->closed() || link->status()) continue;
      link->flush();
      fds.push_back(
          pollfd{link->fd(), static_cast<short>(POLLIN | (link->has_output() ? POLLOUT : 0)), 0});
    }
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (fds.empty() || left <= 0) break;
    (void)::poll(fds.data(), fds.size(), static_cast<int>(left));
    for (const auto& link : links) {
      if (!link->closed() && !link->status()) (void)link->take();
    }
  }
  merge_renamed(links);
}

// The node number is used only once the caller is known; until then the door goes by its file's
// name.
std::string door_name(const DoorLink& link) {
  if (link.status() && link.status()->caller_known) {
    return "Node " + std::to_string(link.status()->node);
  }
  return base_name(link.path());
}

struct TerminalSize {
  int rows = 25;
  int columns = 80;
};

// Falls back to 25 rows by 80 columns where the ioctl fails or reports a zero size.
TerminalSize terminal_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return TerminalSize{ws.ws_row, ws.ws_col};
  }
  return {};
}

// Holds references to the options, signals and terminal, so all three must outlive it. It owns the
// console, the speaker and the links.
class Session {
 public:
  Session(const SysopOptions& options, host::SignalWatcher& signals,
          const host::ConsoleTerminal& terminal, std::unique_ptr<machine::ConsoleBackend> console)
      : options_(options),
        signals_(signals),
        terminal_(terminal),
        console_(std::move(console)),
        dir_(options.folders, options.sysop_group),
        size_(terminal_size(terminal.output)) {
    speaker_ = make_client_speaker(options.speaker, *console_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // The speaker was made from *console_, so it goes before the console is finished.
    speaker_.reset();
    console_->finish(machine::VideoView{{}, 80, 0});  // the terminal is left clean
  }

  int run() {
    console_->start_key_input();
    gather(dir_, links_);
    show_new_problem();
    // gather() has already waited for the doors, so a node not found now is an error and not
    // merely late. error() then tells why.
    if (options_.attach_node && !attach_node(*options_.attach_node)) return 1;
    while (!quit_) {
      draw();
      const Ready ready = wait();
      // SIGTERM, SIGHUP, or a terminal that is gone without a word: the client ends, and its
      // terminal is put back where there still is one.
      if (signals_.end_code() || ready.terminal_gone || terminal_lost_) break;
      if (ready.signals) size_ = terminal_size(terminal_.output);
      // Only what is ready is looked at: an update costs the same with one door or a hundred.
      for (DoorLink* link : ready.links) {
        link->flush();
        for (const LinkEvent& e : link->take()) on_event(*link, e);
      }
      if (shell_) {
        // While the shell has the terminal the console is suspended, so typed bytes are read
        // straight from the terminal and not as keys.
        if (ready.console) relay_typing();
      } else if (ready.console || console_->input_queued()) {
        console_->after_wait(ready.console);  // the terminal is read only when it has input
        while (auto k = console_->read_key()) on_key(*k);
      }
      if ((ready.folders && dir_.take_changes()) ||
          (dir_.needs_polling() && Clock::now() >= next_folder_look_)) {
        next_folder_look_ = Clock::now() + kPollFolders;
        dir_.scan(links_);
        show_new_problem();
      }
      // message_ holds one line, so of several problems the last is the one shown. toupper() needs
      // an unsigned char value; a negative char would be undefined.
      for (std::string& problem : dir_.take_problems()) {
        problem.front() =
            static_cast<char>(std::toupper(static_cast<unsigned char>(problem.front())));
        message_ = std::move(problem);
      }
      merge_renamed(links_);
      drop_closed();
    }
    return 0;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool attach_node(uint16_t node) {
    for (const auto& link : links_) {
      if (!link->closed() && link->status() && link->status()->caller_known &&
          link->status()->node == node) {
        attach(*link);
        return true;
      }
    }
    error_ = "no door answers on node " + std::to_string(node);
    return false;
  }

  // A door's latest failure or warning, once, on the news line.
  void show_new_problem() {
    const std::vector<std::string> latest = recent_problems(dir_.folders(), 1);
    // The newest problem is remembered, so a later scan that finds the same one does not overwrite
    // a fresher message.
    if (latest.empty() || latest.back() == last_problem_) return;
    last_problem_ = latest.back();
    message_ = problem_news(last_problem_);
  }

  // The link switches from watching to sending its screen for this client. Its pid becomes the
  // selection, so after detach() the overview has this door selected.
  void attach(DoorLink& link) {
    link.set_mode(attach::ViewMode::Attach);
    attached_ = &link;
    if (link.hello()) selected_pid_ = link.hello()->pid;
    message_.clear();
  }

  void detach() {
    if (attached_ == nullptr) return;
    attached_->set_mode(attach::ViewMode::Watch);
    attached_ = nullptr;
  }

  // with_hint: the line under the door's screen, where the terminal has room for it.
  void draw(bool with_hint = true) {
    // Drawing now would write over the shell's output.
    if (shell_) return;
    const int rows = size_.rows;
    // An attached door whose screen has not arrived falls through to the overview, which then says
    // that it is attaching.
    if (attached_ != nullptr && attached_->screen()) {
      // A copy, since the hint is added to it and the link's own image must stay the door's alone.
      attach::ScreenImage image = *attached_->screen();
      if (with_hint && rows > image.rows) {
        // A line under the door's screen, where the terminal has room for one.
        std::string hint =
            " " + door_name(*attached_) + ": " + kDetachKeyName + " returns to the overview";
        if (!message_.empty()) hint += "   " + message_;
        // Cut or padded to the exact width, since each row must have the same number of cells. A
        // cell is two bytes, character then attribute, so 80 columns add 160 bytes.
        hint.resize(static_cast<std::size_t>(image.columns), ' ');
        for (const char c : hint) image.cells += std::string{c, static_cast<char>(kHintAttr)};
        ++image.rows;
      }
      console_->present(image.view());
      return;
    }
    const auto now = Clock::now();
    const auto rows_now = rows_of(links_, now);
    OverviewLook look;
    look.folders = dir_.folders();
    look.screen_rows = rows;
    look.screen_columns = size_.columns;
    look.message =
        attached_ != nullptr ? "Attaching to " + door_name(*attached_) + "..." : message_;
    look.selected = selected_index(rows_now);
    for (const std::string& note : missed_notes(options_.state_folder)) {
      look.missed.push_back(cp437_of(note));
    }
    look.availability = availability_note(options_.availability_path);
    const int lines = overview_lines(rows);
    // Scrolls just far enough to keep the selection in view. With 10 lines, first_row_ at 0 and
    // row 12 selected, first_row_ becomes 12 - 10 + 1 = 3, which shows rows 3 to 12.
    if (look.selected < first_row_) first_row_ = look.selected;
    if (look.selected >= first_row_ + lines) first_row_ = look.selected - lines + 1;
    look.first_row = first_row_;
    const attach::ScreenImage image = draw_overview(rows_now, look);
    console_->present(image.view());
  }

  // Gives 0 when the selected door is gone, and also when there are no rows, so callers must check
  // for an empty list before using the index.
  int selected_index(const std::vector<DoorRow>& rows) const {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].pid == selected_pid_) return static_cast<int>(i);
    }
    return 0;
  }

  struct Ready {
    bool terminal_gone = false;
    bool signals = false;
    bool console = false;
    bool folders = false;
    // Points into links_ and owns nothing.
    std::vector<DoorLink*> links;
  };

  // Sleeps until a descriptor has news or the nearest deadline comes. The results are read back by
  // position, so the reading below must follow the order in which fds is filled.
  Ready wait() {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{signals_.wake_fd(), POLLIN, 0});
    fds.push_back(pollfd{console_->wake_fd(), POLLIN, 0});
    // The terminal itself, for its hang-up or error only: its keys come through the console.
    fds.push_back(pollfd{terminal_.input, 0, 0});
    if (dir_.wake_fd() >= 0) fds.push_back(pollfd{dir_.wake_fd(), POLLIN, 0});
    for (const auto& link : links_) {
      // POLLOUT is asked for only while output is pending; a link that could be written to would
      // otherwise end every poll at once.
      const short out = link->has_output() ? POLLOUT : 0;
      fds.push_back(pollfd{link->fd(), static_cast<short>(POLLIN | out), 0});
    }
    // -1 lets poll() wait without limit. at_most() can only shorten the wait: 1000 and then 400
    // gives 400. An overdue time becomes 0, as a negative one would mean no limit.
    int timeout = -1;
    const auto at_most = [&timeout](milliseconds ms) {
      const int t = static_cast<int>(std::max<int64_t>(ms.count(), 0));
      timeout = timeout < 0 ? t : std::min(timeout, t);
    };
    const auto now = Clock::now();
    if (attached_ == nullptr) {
      // Missed pages and the availability are looked at again every second.
      at_most(milliseconds(1000));
      // The time left runs down by the second.
      const bool clocks = std::any_of(links_.begin(), links_.end(), [](const auto& l) {
        return l->status() && l->status()->seconds_left;
      });
      // Wakes as the steady clock's next full second begins: at 12345 ms the wait is 1000 - 345 =
      // 655 ms.
      if (clocks) {
        at_most(milliseconds(1000) -
                std::chrono::duration_cast<milliseconds>(now.time_since_epoch()) % 1000);
      }
      if (!digits_.empty()) {
        at_most(std::chrono::duration_cast<milliseconds>(digit_time_ + kDigitGap - now));
      }
    }
    if (dir_.needs_polling()) {
      at_most(std::chrono::duration_cast<milliseconds>(next_folder_look_ - now));
    }
    Ready ready;
    // On a time-out or an interrupted poll all of ready stays false, and run() only redraws and
    // does its timed work.
    if (::poll(fds.data(), fds.size(), timeout) > 0) {
      std::size_t i = 0;
      ready.signals = fds[i++].revents != 0;
      ready.console = fds[i++].revents != 0;
      ready.terminal_gone = (fds[i++].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (dir_.wake_fd() >= 0) ready.folders = fds[i++].revents != 0;
      for (const auto& link : links_) {
        if (fds[i++].revents != 0) ready.links.push_back(link.get());
      }
    }
    if (!digits_.empty() && Clock::now() - digit_time_ > kDigitGap) digits_.clear();
    return ready;
  }

  void on_key(const machine::KeyEvent& k) {
    // While attached, keys belong to the door, even Esc and q; only the detach key is kept back.
    if (attached_ != nullptr) {
      if (k.kind == machine::KeyEvent::Kind::CtrlBreak) {
        attached_->send_break();
      } else if ((k.code & 0xFF) == kDetachChar) {
        detach();
      } else {
        attached_->send_key(k.code);
      }
      return;
    }
    const auto rows = rows_of(links_, Clock::now());
    const int selected = selected_index(rows);
    // Clamps to the rows there are, so PgDn near the end stops on the last door. The selection is
    // stored as a pid, not as an index.
    const auto select = [&](int index) {
      if (rows.empty()) return;
      index = std::clamp(index, 0, static_cast<int>(rows.size()) - 1);
      selected_pid_ = rows[static_cast<std::size_t>(index)].pid;
    };
    const int page = overview_lines(size_.rows);
    if (k.kind == machine::KeyEvent::Kind::CtrlBreak || k.code == key::kEsc ||
        k.code == key::kF10 || (k.code & 0xFF) == 'q' || (k.code & 0xFF) == 'Q') {
      quit_ = true;
    } else if ((k.code & 0xFF) == 'm' || (k.code & 0xFF) == 'M') {
      if (!host::mark_pages_seen(options_.state_folder)) {
        message_ = "The missed pages cannot be marked seen in " + options_.state_folder;
      }
    } else if ((k.code & 0xFF) == 'a' || (k.code & 0xFF) == 'A') {
      std::string why;
      bool on = true;
      try {
        on = load_availability(options_.availability_path).on;
      } catch (const ConfigError&) {  // an unreadable file: switched on from the defaults
      }
      if (!set_availability(options_.availability_path, !on, why)) message_ = why;
    } else if (k.code == key::kUp) {
      select(selected - 1);
    } else if (k.code == key::kDown) {
      select(selected + 1);
    } else if (k.code == key::kPgUp) {
      select(selected - page);
    } else if (k.code == key::kPgDn) {
      select(selected + page);
    } else if (k.code == key::kHome) {
      select(0);
    } else if (k.code == key::kEnd) {
      select(static_cast<int>(rows.size()) - 1);
    } else if ((k.code & 0xFF) >= '0' && (k.code & 0xFF) <= '9') {
      // Digits typed in quick succession build one number: 1 then 2 selects node 1 and then node
      // 12. A sixth digit starts afresh, which also keeps std::stol well within range. A number
      // that matches no row leaves the selection alone.
      if (Clock::now() - digit_time_ > kDigitGap || digits_.size() >= 5) digits_.clear();
      digits_.push_back(static_cast<char>(k.code & 0xFF));
      digit_time_ = Clock::now();
      const long node = std::stol(digits_);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].status.caller_known && rows[i].status.node == node) {
          select(static_cast<int>(i));
          break;
        }
      }
    } else if (k.code == key::kEnter && !rows.empty()) {
      // The rows are sorted copies, so the link itself is found again by its pid.
      for (const auto& link : links_) {
        if (link->hello() && link->hello()->pid == rows[static_cast<std::size_t>(selected)].pid) {
          attach(*link);
        }
      }
    }
  }

  void on_event(DoorLink& link, const LinkEvent& e) {
    const uint32_t pid = link.hello() ? link.hello()->pid : 0;
    switch (e.kind) {
      case LinkEvent::Kind::Status:
        if (e.door_event == machine::DoorEvent::PageStarted) {
          // A new page rings: the terminal's bell, then the page's own tones.
          console_->bell();
          // The newest page takes over the ringing, and only the end of that same door's page
          // stops it below.
          ring_pid_ = pid;
          message_ = door_name(link) + " is paging: " + link.status()->page_reason;
        } else if (e.door_event == machine::DoorEvent::PageEnded && ring_pid_ == pid) {
          ring_pid_.reset();
        }
        return;
      case LinkEvent::Kind::Tone: {
        // When attached, only that door is heard. In the overview it is the door that rang last,
        // and only while its status still says Paging.
        const bool heard = attached_ != nullptr
                               ? attached_ == &link
                               : ring_pid_ == pid && link.status() &&
                                     link.status()->phase == machine::DoorPhase::Paging;
        if (!heard || !speaker_) return;
        const machine::Micros at{e.tone.at_us};
        // When the sound passes to another door, frequency 0 first ends the tone the former one
        // may have left on.
        if (tone_pid_ != pid) speaker_->set_tone(at, 0);
        tone_pid_ = pid;
        speaker_->set_tone(at, e.tone.freq_hz);
        return;
      }
      case LinkEvent::Kind::Bell:
        if (attached_ == &link) console_->bell();
        return;
      case LinkEvent::Kind::ShellStart:
        if (attached_ == &link) start_shell();
        return;
      case LinkEvent::Kind::ShellOutput:
        // Output counts only while the shell has the terminal; otherwise it would be written
        // across a drawn screen.
        if (shell_ && attached_ == &link) write_out(e.bytes);
        return;
      case LinkEvent::Kind::ShellEnd:
        if (attached_ == &link) end_shell();
        return;
      case LinkEvent::Kind::Screen:
        return;  // drawn at the next turn
    }
  }

  // The door runs the sysop's shell for this client: the door's screen as it stands (the
  // shell's information lines on it) stays, and from here the terminal is the shell's.
  void start_shell() {
    if (shell_) return;
    // Must come before shell_ is set, since draw() does nothing after that, and before the console
    // is suspended.
    draw(false);  // the screen the terminal keeps is the door's alone
    console_->suspend();
    if (::tcgetattr(terminal_.input, &cooked_) == 0) {
      termios raw = cooked_;
      ::cfmakeraw(&raw);
      (void)::tcsetattr(terminal_.input, TCSANOW, &raw);
    }
    shell_ = true;
    // send_window() never records a row count of 0, so this makes it send the size afresh for each
    // shell.
    shell_rows_ = 0;
    send_window();
  }

  void end_shell() {
    // With no shell running this does nothing, so drop_closed() can call it for any attached door.
    // The settings saved by start_shell() go back before the console resumes.
    if (!shell_) return;
    (void)::tcsetattr(terminal_.input, TCSANOW, &cooked_);
    shell_ = false;
    console_->resume();
  }

  void send_window() {
    winsize ws{};
    if (::ioctl(terminal_.output, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0) return;
    // Called after each read of typing, so an unchanged size is not sent again.
    if (ws.ws_row == shell_rows_ && ws.ws_col == shell_columns_) return;
    shell_rows_ = ws.ws_row;
    shell_columns_ = ws.ws_col;
    attached_->send_shell_window(ws.ws_row, ws.ws_col);
  }

  // What the sysop types goes to the shell as it is.
  void relay_typing() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::read(terminal_.input, buf.data(), buf.size());
    // A read of 0 is the end of the terminal. EINTR and EAGAIN only mean that nothing came this
    // time.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      terminal_lost_ = true;  // the terminal is gone: nothing more will come from it
      return;
    }
    if (n > 0) {
      attached_->send_shell_input(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    send_window();
  }

  void write_out(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // write() may take only part of the bytes, so the rest is offered again. On any error but
      // EINTR the remainder is dropped.
      const ssize_t n = ::write(terminal_.output, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void drop_closed() {
    for (auto it = links_.begin(); it != links_.end();) {
      DoorLink& link = **it;
      if (!link.closed()) {
        ++it;
        continue;
      }
      if (!link.refusal().empty()) {
        message_ = door_name(link) + " refused: " + link.refusal();
      } else if (link.status()) {
        // A door that closed without reporting its end has no exit code to show, so nullopt is
        // passed. One that reported its end without a code counts as 0.
        const bool ended = link.status()->event == machine::DoorEvent::Ended;
        message_ = door_name(link) + " ended: " +
                   ending_text(ended ? std::optional<int>(link.status()->exit_code.value_or(0))
                                     : std::nullopt);
      }
      if (attached_ == &link) {
        // The terminal is taken back from the shell while the link still exists, and attached_ is
        // cleared before the erase below frees what it points at.
        end_shell();
        attached_ = nullptr;
      }
      // Otherwise the door would stay marked as ringing after its link is gone.
      if (link.hello() && ring_pid_ == link.hello()->pid) ring_pid_.reset();
      it = links_.erase(it);
    }
  }

  const SysopOptions& options_;
  host::SignalWatcher& signals_;
  const host::ConsoleTerminal& terminal_;
  std::unique_ptr<machine::ConsoleBackend> console_;
  std::unique_ptr<machine::SpeakerSink> speaker_;
  DoorDirectory dir_;
  std::vector<std::unique_ptr<DoorLink>> links_;
  // Points into links_ without owning; null means that the overview is shown.
  DoorLink* attached_ = nullptr;
  uint32_t selected_pid_ = 0;
  // The door whose page is ringing, if any; its tones are heard in the overview.
  std::optional<uint32_t> ring_pid_;
  // The door that last set a tone, so that a change of door can be noticed.
  std::optional<uint32_t> tone_pid_;
  std::string message_;
  std::string last_problem_;
  std::string digits_;
  Clock::time_point digit_time_{};
  Clock::time_point next_folder_look_{};
  int first_row_ = 0;
  TerminalSize size_;
  bool quit_ = false;
  bool terminal_lost_ = false;
  bool shell_ = false;  // the door's shell has the terminal
  termios cooked_{};
  unsigned short shell_rows_ = 0;
  unsigned short shell_columns_ = 0;
  std::string error_;
};

}  // namespace

int run_interactive(const SysopOptions& options) {
  // Before the console, whose curses must leave the handlers alone. Ctrl-C is the door's
  // Ctrl-Break, a key like any other: the terminal is raw.
  std::unique_ptr<host::SignalWatcher> signals;
  std::unique_ptr<machine::ConsoleBackend> console;
  // Session keeps a reference to this, so it is declared outside the block below.
  host::ConsoleTerminal terminal;
  try {
    signals = std::make_unique<host::SignalWatcher>(host::SignalWatcher::Options{});
    terminal = host::find_console_terminal();
    console = host::make_terminal_console_on(terminal, "natterby-sysop", signals.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "natterby-sysop: %s\n", e.what());
    return 1;
  }
  std::string error;
  int code = 0;
  {
    // The block ends the session, and with it the console's hold on the terminal, before the error
    // is printed; otherwise the text could be lost with the screen. The error is copied out first.
    Session session(options, *signals, terminal, std::move(console));
    code = session.run();
    error = session.error();
  }
  if (!error.empty()) std::fprintf(stderr, "natterby-sysop: %s\n", error.c_str());
  return code;
}

// Takes one look, at most about two seconds for the answers, and attaches to nothing. Problems and
// refusals go to err, so out holds only the list. The result is 0 even when there are problems or
// no doors.
int print_list(const SysopOptions& options, FILE* out, FILE* err) {
  DoorDirectory dir(options.folders, options.sysop_group);
  std::vector<std::unique_ptr<DoorLink>> links;
  gather(dir, links);
  for (const std::string& problem : dir.take_problems()) {
    std::fprintf(err, "natterby-sysop: %s\n", problem.c_str());
  }
  for (const auto& link : links) {
    if (!link->refusal().empty()) {
      std::fprintf(err, "natterby-sysop: %s: refused: %s\n", link->path().c_str(),
                   link->refusal().c_str());
    }
  }
  const std::string text = list_text(rows_of(links, Clock::now()));
  std::fputs(text.c_str(), out);
  return 0;
}

}  // namespace sysop
