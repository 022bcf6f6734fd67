/*
 * Console calls pass to inner_, which stays null until open() builds it; before that a call either
 * triggers open(), is answered from this object's own state, or does nothing. The shell's terminal
 * modes, saved at construction, go back before inner_ takes the terminal or the last screen is
 * written. Interrupts and the read-ahead setting that come early are kept in breaks_ and
 * read_ahead_ for later use. finish() closes both paths: once finished_ is set, open() builds
 * nothing.
 */
#include "machine/host/deferred_terminal_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "machine/host/cell_look.h"
#include "machine/host/cp437.h"
#include "machine/host/screen_replay.h"
#include "machine/host/terminfo_library.h"

namespace machine::host {
namespace {

bool has_string(const TerminfoLibrary& terminfo, const char* name) {
  // tigetstr fails in two ways: null for a capability the terminal lacks, and the pointer value -1
  // for a name that is no string capability.
  const char* s = terminfo.tigetstr(name);
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return s != nullptr && s != reinterpret_cast<const char*>(-1);
}

// The colours ncursesw would find in the terminal's description.
ColourDepth terminal_depth(const TerminfoLibrary& terminfo) {
  const int colours = terminfo.tigetnum("colors");
  const int pairs = terminfo.tigetnum("pairs");
  // One complete way of setting colours is enough. A terminal with setaf but no setab does not
  // count unless setf with setb, or scp, is there too.
  const bool can_set = (has_string(terminfo, "setaf") && has_string(terminfo, "setab")) ||
                       (has_string(terminfo, "setf") && has_string(terminfo, "setb")) ||
                       has_string(terminfo, "scp");
  // tigetnum gives a negative number when a count is missing, which here means no colour.
  return colour_depth(colours >= 0 && pairs >= 0 && can_set, colours, pairs);
}

TerminalSize terminal_size(const TerminfoLibrary& terminfo, int fd) {
  winsize ws{};
  // The kernel's window size wins. A zero row or column count means it is not known, and the
  // description's own size is used instead.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return TerminalSize{ws.ws_col, ws.ws_row};
  }
  return TerminalSize{terminfo.tigetnum("cols"), terminfo.tigetnum("lines")};
}

// The terminal setupterm made, freed with its owner.
class TerminalDescription {
 public:
  // A null name takes the type from TERM. Passing &error matters: without it setupterm prints a
  // message and exits the process on failure.
  explicit TerminalDescription(const TerminfoLibrary& terminfo, int fd) : terminfo_(terminfo) {
    int error = 0;
    made_ = terminfo_.setupterm(nullptr, fd, &error) == OK;
  }
  ~TerminalDescription() {
    if (made_) terminfo_.del_curterm(terminfo_.current_terminal());
  }
  TerminalDescription(const TerminalDescription&) = delete;
  TerminalDescription& operator=(const TerminalDescription&) = delete;
  [[nodiscard]] bool made() const { return made_; }

 private:
  // Must outlive this object, whose destructor calls through it; leave_last_screen() declares the
  // library first for that reason.
  const TerminfoLibrary& terminfo_;
  bool made_ = false;
};

}  // namespace

// made_ starts the count for draw_after, and the terminal is held from here on.
DeferredTerminalConsole::DeferredTerminalConsole(DeferredTerminalOptions options)
    : options_(std::move(options)),
      terminal_(find_console_terminal()),
      made_(std::chrono::steady_clock::now()) {
  hold_terminal();
}

DeferredTerminalConsole::~DeferredTerminalConsole() {
  release_terminal();
}

void DeferredTerminalConsole::hold_terminal() {
  // When the modes cannot be read, holding_ stays false, so the zeroed shell_mode_ is never
  // written to the terminal.
  if (::tcgetattr(terminal_.input, &shell_mode_) != 0) return;
  termios waiting = shell_mode_;
  waiting.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // The two keys are disabled one by one because clearing ISIG would silence the interrupt key as
  // well.
  waiting.c_cc[VQUIT] = _POSIX_VDISABLE;
  waiting.c_cc[VSUSP] = _POSIX_VDISABLE;
  holding_ = ::tcsetattr(terminal_.input, TCSANOW, &waiting) == 0;
}

void DeferredTerminalConsole::release_terminal() {
  // Only the first release after a hold writes the modes. The destructor's call after open() must
  // do nothing, or it would overwrite the modes inner_ has set.
  if (!holding_) return;
  holding_ = false;
  (void)::tcsetattr(terminal_.input, TCSANOW, &shell_mode_);
}

void DeferredTerminalConsole::open() {
  if (inner_ || finished_) return;
  take_breaks();
  // The console takes the terminal from the shell's own modes, and puts them back at the end.
  release_terminal();
  try {
    inner_ = make_terminal_console_on(terminal_, options_.program_name, options_.signals,
                                      KeyReading::OnRequest);
  } catch (const std::runtime_error& e) {
    inner_ = options_.fall_back(e.what());
  }
  if (inner_) inner_->set_read_ahead(read_ahead_);
}

void DeferredTerminalConsole::take_breaks() {
  // Once inner_ exists the signals are left to it, so open() has to collect the earlier ones
  // before building it.
  if (!inner_ && options_.signals != nullptr) breaks_ += options_.signals->take_breaks();
}

void DeferredTerminalConsole::present(const VideoView& view) {
  // With the default of 250 ms, a view presented after 100 ms is dropped, while one after 260 ms
  // opens the console and is drawn.
  if (!inner_ && !finished_ && std::chrono::steady_clock::now() - made_ >= options_.draw_after) {
    open();
  }
  if (inner_) inner_->present(view);
}

std::optional<KeyEvent> DeferredTerminalConsole::read_key() {
  take_breaks();
  // Breaks counted before the set-up come out first, one for each call, even when inner_ already
  // has keys.
  if (breaks_ > 0) {
    --breaks_;
    return KeyEvent{KeyEvent::Kind::CtrlBreak, 0};
  }
  return inner_ ? inner_->read_key() : std::nullopt;
}

void DeferredTerminalConsole::take_input() {
  if (inner_) inner_->take_input();
}

void DeferredTerminalConsole::start_key_input() {
  open();
  if (inner_) inner_->start_key_input();
}

void DeferredTerminalConsole::key_asked() {
  if (inner_) inner_->key_asked();
}

void DeferredTerminalConsole::set_read_ahead(bool allowed) {
  read_ahead_ = allowed;
  if (inner_) inner_->set_read_ahead(allowed);
}

bool DeferredTerminalConsole::input_queued() const {
  return breaks_ > 0 || (inner_ && inner_->input_queued());
}

std::optional<KeyEvent> DeferredTerminalConsole::take_ahead(
    const std::function<bool(const KeyEvent&)>& wanted) {
  take_breaks();
  const KeyEvent ctrl_break{KeyEvent::Kind::CtrlBreak, 0};
  // A break that is not wanted stays counted, and inner_ is searched next.
  if (breaks_ > 0 && wanted(ctrl_break)) {
    --breaks_;
    return ctrl_break;
  }
  return inner_ ? inner_->take_ahead(wanted) : std::nullopt;
}

void DeferredTerminalConsole::bell() {
  open();
  if (inner_) inner_->bell();
}

void DeferredTerminalConsole::suspend() {
  open();
  if (inner_) inner_->suspend();
}

void DeferredTerminalConsole::resume() {
  if (inner_) inner_->resume();
}

std::optional<ChildTerminal> DeferredTerminalConsole::child_terminal() const {
  if (inner_) return inner_->child_terminal();
  return ChildTerminal{terminal_.input, terminal_.output, terminal_.output, terminal_.input};
}

void DeferredTerminalConsole::finish(const VideoView& last) {
  if (finished_) return;
  finished_ = true;
  if (inner_) {
    inner_->finish(last);
    return;
  }
  // No console was built, so the shell's modes are put back here, before the text goes out.
  release_terminal();
  leave_last_screen(last);
}

void DeferredTerminalConsole::before_wait() {
  open();
  if (inner_) inner_->before_wait();
}

void DeferredTerminalConsole::after_wait(bool woken) {
  if (inner_) inner_->after_wait(woken);
}

int DeferredTerminalConsole::wake_fd() const {
  return inner_ ? inner_->wake_fd() : -1;
}

// What the set-up console leaves at its end: the screen on the terminal's normal screen, in
// its colours, the cursor where the program had it; the text alone on a terminal of no known
// type.
void DeferredTerminalConsole::leave_last_screen(const VideoView& last) const {
  // Empty text means no replay could be made, whether for want of the library, of a known type or
  // of any output; the plain text then takes its place.
  std::string text;
  try {
    const TerminfoLibrary terminfo;
    const TerminalDescription description(terminfo, terminal_.output);
    if (description.made()) {
      text = screen_replay(terminfo, last, terminal_size(terminfo, terminal_.output),
                           terminal_depth(terminfo), ReplayFor::End);
    }
  } catch (const std::runtime_error&) {
    text.clear();  // no terminfo library here
  }
  if (text.empty()) text = cp437::screen_text(last);
  write_to_terminal(terminal_.output, text, options_.signals);
}

}  // namespace machine::host
