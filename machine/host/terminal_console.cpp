#include "machine/host/terminal_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/host/curses_library.h"
#include "machine/host/curses_screen.h"
#include "machine/host/screen_replay.h"
#include "machine/host/terminal_keys.h"
#include "machine/host/terminfo_library.h"

namespace machine::host {
namespace {

// How long the rest of an escape sequence may take to arrive after its ESC.
constexpr int kEscapeTimeoutMs = 25;

// Bytes waiting in the terminal beyond what a typist gets ahead of a program that takes each
// key when it asks: a paste, read ahead so that a priority key behind it is found.
constexpr int kPasteBacklog = 64;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// ncursesw needs the character type alone; the rest of the C library keeps the C locale, and
// no other category's tables are loaded.
void ensure_utf8_locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Ignores SIGTSTP while it lives, and puts its action back after. The sysop's terminal sends
// none (its suspend key is off); and curses, finding it ignored when it starts, leaves it
// alone instead of setting it at every refresh.
class IgnoredStop {
 public:
  IgnoredStop() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ok_ = ::sigaction(SIGTSTP, &ignore, &saved_) == 0;
  }
  ~IgnoredStop() {
    if (saved_ok_) (void)::sigaction(SIGTSTP, &saved_, nullptr);
  }
  IgnoredStop(const IgnoredStop&) = delete;
  IgnoredStop& operator=(const IgnoredStop&) = delete;

 private:
  struct sigaction saved_ {};
  bool saved_ok_ = false;
};

// The screen as last drawn, kept for the text left on the terminal when it is handed over.
struct ScreenCopy {
  std::vector<uint8_t> cells;
  VideoView view;

  void keep(const VideoView& v) {
    if (cells.size() != v.cells.size() ||
        !std::equal(cells.begin(), cells.end(), v.cells.begin())) {
      cells.assign(v.cells.begin(), v.cells.end());
    }
    view = v;
    view.cells = cells;
  }
};

class TerminalConsole final : public ConsoleBackend {
 public:
  TerminalConsole(int in_fd, int out_fd, Fd own_terminal, const std::string& program_name,
                  SignalWatcher* signals, KeyReading reading)
      : on_request_(reading == KeyReading::OnRequest),
        curses_(std::make_unique<const CursesLibrary>()),
        terminfo_(std::make_unique<const TerminfoLibrary>()),
        in_fd_(in_fd),
        out_fd_(out_fd),
        own_terminal_(std::move(own_terminal)),
        signals_(signals) {
    if (::isatty(in_fd_) == 0 || ::isatty(out_fd_) == 0) {
      throw std::runtime_error("the sysop's console needs a terminal on standard input and output");
    }
    ensure_utf8_locale();
    ::tcgetattr(in_fd_, &shell_mode_);
    out_file_ = ::fdopen(::dup(out_fd_), "w");
    in_file_ = ::fdopen(::dup(in_fd_), "r");
    if (out_file_ == nullptr || in_file_ == nullptr) {
      close_files();
      throw std::runtime_error(std::string("console: ") + std::strerror(errno));
    }
    screen_ = curses_->newterm(nullptr, out_file_, in_file_);
    if (screen_ == nullptr) {
      close_files();
      const char* term = std::getenv("TERM");
      throw std::runtime_error(std::string("the sysop's terminal type \"") + (term ? term : "") +
                               "\" is not known");
    }
    curses_->set_term(screen_);
    curses_->raw();
    curses_->noecho();
    curses_->nonl();
    WINDOW* const screen = curses_->screen();
    curses_->meta(screen, TRUE);
    curses_->intrflush(screen, FALSE);
    curses_->keypad(screen, FALSE);
    curses_->scrollok(screen, FALSE);
    // ncurses never reads the terminal here: the console does, and only once keys are wanted.
    curses_->typeahead(-1);
    end_once_unseen();
    screen_drawing_ = std::make_unique<CursesScreen>(*curses_, program_name);
    ::tcgetattr(in_fd_, &key_mode_);
    if (on_request_) {
      // Ctrl-C stays the terminal's interrupt, so Ctrl-Break is seen without reading what was
      // typed before it, and what was typed stays (no flush) for the next program.
      key_mode_.c_lflag |= ISIG | NOFLSH;
      key_mode_.c_cc[VINTR] = 0x03;
      key_mode_.c_cc[VQUIT] = _POSIX_VDISABLE;
      key_mode_.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    set_waiting_mode();
    epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    curses_->werase(screen);
    curses_->wrefresh(screen);
  }

  ~TerminalConsole() override {
    if (!ended_) curses_->endwin();
    curses_->delscreen(screen_);
    close_files();
  }
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  [[nodiscard]] int wake_fd() const override { return epoll_.get(); }

  void present(const VideoView& view) override {
    take_signals();
    if (resized_) resize();
    if (suspended_ || ended_) return;
    last_.keep(view);
    screen_drawing_->draw(view);
  }

  std::optional<KeyEvent> read_key() override {
    take_signals();
    if (breaks_ > 0) {
      --breaks_;
      return KeyEvent{KeyEvent::Kind::CtrlBreak, 0};
    }
    return decoder_.next();
  }

  void start_key_input() override {
    if (reading_ || ended_) return;
    reading_ = true;
    // Raw from here on, but for the interrupt key: keys are read as they are typed.
    ::tcsetattr(in_fd_, TCSANOW, &key_mode_);
    watch_terminal(true);
  }

  // The terminal is read only when the program asks for a key: until then its input only
  // wakes the machine, once, and then waits unread.
  void after_wait(bool woken) override {
    if (woken) note_input();
  }

  void take_input() override {
    if (!reading_ || suspended_ || ended_ || pending_ || !input_ready(0)) return;
    note_input();
  }

  void key_asked() override {
    if (!pending_ || suspended_ || ended_ || decoder_.ready()) return;
    read_one_key();
    // Nothing more, or a paste to read ahead: the terminal wakes the machine again.
    if (!input_ready(0) || (read_ahead_ && backlog() >= kPasteBacklog)) {
      pending_ = false;
      watch_terminal(true);
    }
  }

  void set_read_ahead(bool allowed) override { read_ahead_ = allowed; }

  // The terminal has input: all of it is read, and an escape sequence's rest waited for.
  void take_input_now() {
    if (!reading_ || suspended_ || ended_) return;
    read_input();
    // An unfinished sequence: its rest comes at once from a terminal, or a lone Esc was meant.
    while (decoder_.holding()) {
      if (input_ready(kEscapeTimeoutMs)) {
        read_input();
      } else {
        decoder_.expire();
      }
    }
  }

  [[nodiscard]] bool input_queued() const override { return breaks_ > 0 || decoder_.ready(); }

  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override {
    take_signals();
    const KeyEvent ctrl_break{KeyEvent::Kind::CtrlBreak, 0};
    if (breaks_ > 0 && wanted(ctrl_break)) {
      --breaks_;
      return ctrl_break;
    }
    if (pending_ && !suspended_ && !ended_ && behind_paste()) {
      // The rest of the paste is read as it comes, each time it wakes the machine.
      take_input_now();
      pending_ = false;
      watch_terminal(true);
    }
    return decoder_.take_ahead(wanted);
  }

  void bell() override {
    if (!suspended_ && !ended_) curses_->beep();
  }

  void suspend() override {
    if (suspended_ || ended_) return;
    curses_->def_prog_mode();
    curses_->endwin();
    // The other program starts below the screen as it stands, as on a PC.
    leave_screen();
    // The child has the terminal, and the Ctrl-C typed there is its own; a SIGINT the door
    // gets meanwhile came from elsewhere and ends the run.
    if (signals_ != nullptr) signals_->set_interrupt_is_break(false);
    suspended_ = true;
    // What the sysop types is the other program's; a program that reads all its keys relays
    // them itself, and still wakes for them.
    if (on_request_) watch_terminal(false);
  }

  void resume() override {
    if (!suspended_) return;
    if (signals_ != nullptr) signals_->set_interrupt_is_break(true);
    curses_->reset_prog_mode();
    suspended_ = false;
    pending_ = false;
    if (reading_) watch_terminal(true);
    screen_drawing_->invalidate();
  }

  // The terminal itself; the child takes its foreground while it runs.
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override {
    return ChildTerminal{in_fd_, out_fd_, out_fd_, in_fd_};
  }

  void finish(const VideoView& last) override {
    if (ended_) return;
    last_.keep(last);
    if (suspended_) {
      ended_ = true;
      return;
    }
    curses_->endwin();
    ended_ = true;
    leave_screen(ReplayFor::End);
  }

 private:
  void close_files() {
    if (out_file_ != nullptr) std::fclose(out_file_);
    if (in_file_ != nullptr) std::fclose(in_file_);
    out_file_ = nullptr;
    in_file_ = nullptr;
  }

  void watch_terminal(bool on) {
    if (watching_ == on) return;
    watching_ = on;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = in_fd_;
    ::epoll_ctl(epoll_.get(), on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, in_fd_, &ev);
  }

  // Input is waiting: it stays in the terminal until the program asks, and no longer wakes
  // the machine meanwhile.
  void note_input() {
    if (!reading_ || suspended_ || ended_) return;
    // Read at once: all of it where keys are not read on request, a paste's backlog where the
    // program has priority keys to find behind it.
    if (!on_request_ || behind_paste()) {
      take_input_now();
      return;
    }
    pending_ = true;
    watch_terminal(false);
  }

  // The bytes of one key, an escape sequence's rest waited for; what follows stays unread.
  void read_one_key() {
    while (!decoder_.ready()) {
      const bool holding = decoder_.holding();
      uint8_t byte = 0;
      if (!input_ready(holding ? kEscapeTimeoutMs : 0) || ::read(in_fd_, &byte, 1) != 1) {
        if (!holding) return;
        decoder_.expire();
        continue;
      }
      decoder_.feed(byte);
    }
  }

  // What the terminal has now comes behind a paste, read ahead for the program's priority
  // keys: a backlog a typist never makes, or one read ahead already and not yet taken.
  [[nodiscard]] bool behind_paste() const {
    return read_ahead_ && (decoder_.ready() || backlog() >= kPasteBacklog);
  }

  [[nodiscard]] int backlog() const {
    int bytes = 0;
    return ::ioctl(in_fd_, FIONREAD, &bytes) == 0 ? bytes : 0;
  }

  // Until the program asks for keys the terminal keeps what is typed, for the shell or the next
  // program, line by line as the shell had it; only the echo is off, so the screen stays clean,
  // and only the interrupt key acts (as Ctrl-Break, through SIGINT).
  void set_waiting_mode() {
    termios waiting = key_mode_;
    waiting.c_iflag = shell_mode_.c_iflag;
    waiting.c_lflag = shell_mode_.c_lflag & ~static_cast<tcflag_t>(ECHO | ECHONL);
    std::copy(std::begin(shell_mode_.c_cc), std::end(shell_mode_.c_cc), std::begin(waiting.c_cc));
    waiting.c_cc[VQUIT] = _POSIX_VDISABLE;
    waiting.c_cc[VSUSP] = _POSIX_VDISABLE;
    ::tcsetattr(in_fd_, TCSANOW, &waiting);
  }

  // A curses screen that has never been ended writes to the terminal at every cursor move; one
  // ended once writes each frame in one go. It is ended once into /dev/null, before anything
  // is drawn, and the refresh after starts it again on the terminal, in its own modes.
  void end_once_unseen() {
    const int fd = ::fileno(out_file_);
    const Fd terminal(::dup(fd));
    const Fd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (terminal.get() < 0 || nowhere.get() < 0 || ::dup2(nowhere.get(), fd) < 0) return;
    curses_->endwin();
    (void)::dup2(terminal.get(), fd);
    curses_->wrefresh(curses_->screen());
  }

  // After endwin: the screen as the program left it, on the terminal's normal screen.
  void leave_screen(ReplayFor purpose = ReplayFor::HandOver) {
    std::fflush(out_file_);
    TerminalSize size{curses_->columns(), curses_->lines()};
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      size = TerminalSize{ws.ws_col, ws.ws_row};
    }
    write_to_terminal(
        out_fd_, screen_replay(*terminfo_, last_.view, size, screen_drawing_->depth(), purpose),
        signals_);
  }

  // A new size, and the SIGINTs that stand for the sysop's Ctrl-Break.
  void take_signals() {
    if (signals_ == nullptr) return;
    if (signals_->take_resize()) resized_ = true;
    breaks_ += signals_->take_breaks();
  }

  bool input_ready(int timeout_ms) const {
    pollfd p{in_fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
  }

  void read_input() {
    std::array<uint8_t, 4096> buf{};
    const ssize_t n = ::read(in_fd_, buf.data(), buf.size());
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf.at(static_cast<std::size_t>(i)));
  }

  void resize() {
    resized_ = false;
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      curses_->resize_term(ws.ws_row, ws.ws_col);
    }
    screen_drawing_->invalidate();
  }

  bool on_request_;
  IgnoredStop ignored_stop_;  // before curses is loaded, and put back once it is gone
  std::unique_ptr<const CursesLibrary> curses_;  // before the rest: the last of them to go
  std::unique_ptr<const TerminfoLibrary> terminfo_;
  int in_fd_;
  int out_fd_;
  Fd own_terminal_;  // the controlling terminal, when the console opened it itself
  SignalWatcher* signals_;
  FILE* out_file_ = nullptr;
  FILE* in_file_ = nullptr;
  SCREEN* screen_ = nullptr;
  Fd epoll_;
  std::unique_ptr<CursesScreen> screen_drawing_;
  ScreenCopy last_;
  termios shell_mode_{};
  termios key_mode_{};  // raw, as ncurses set it up

  TerminalKeyDecoder decoder_;
  bool resized_ = false;
  int breaks_ = 0;
  bool reading_ = false;
  bool watching_ = false;    // the terminal's input wakes the machine
  bool pending_ = false;     // the terminal has input the program has not asked for yet
  bool read_ahead_ = false;  // a paste may be read ahead, for the program's priority keys
  bool suspended_ = false;
  bool ended_ = false;
};

}  // namespace

void write_to_terminal(int fd, const std::string& text, SignalWatcher* signals) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR && (signals == nullptr || !signals->end_code())) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

ConsoleTerminal find_console_terminal() {
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
    return ConsoleTerminal{STDIN_FILENO, STDOUT_FILENO, UniqueFd()};
  }
  // Standard input or output goes elsewhere: the controlling terminal is still the sysop's.
  UniqueFd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) {
    throw std::runtime_error(
        "the sysop's console needs a terminal: standard input and output are not one, and "
        "there is no controlling terminal");
  }
  const int fd = tty.get();
  return ConsoleTerminal{fd, fd, std::move(tty)};
}

std::unique_ptr<ConsoleBackend> make_terminal_console_on(const ConsoleTerminal& terminal,
                                                         const std::string& program_name,
                                                         SignalWatcher* signals,
                                                         KeyReading reading) {
  return std::make_unique<TerminalConsole>(terminal.input, terminal.output, Fd(), program_name,
                                           signals, reading);
}

std::unique_ptr<ConsoleBackend> make_terminal_console(const std::string& program_name,
                                                      SignalWatcher* signals, KeyReading reading) {
  ConsoleTerminal terminal = find_console_terminal();
  const int in_fd = terminal.input;
  const int out_fd = terminal.output;
  return std::make_unique<TerminalConsole>(in_fd, out_fd, Fd(terminal.own.release()), program_name,
                                           signals, reading);
}

bool has_controlling_terminal() {
  const Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  return tty.get() >= 0;
}

}  // namespace machine::host
