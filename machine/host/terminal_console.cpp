#include "machine/host/terminal_console.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/host/cp437.h"
#include "machine/host/terminal_keys.h"

namespace machine::host {
namespace {

// How long the rest of an escape sequence may take to arrive after its ESC.
constexpr int kEscapeTimeoutMs = 25;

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

// PC colour numbers in curses's order: black, blue, green, cyan, red, magenta, brown, grey.
constexpr std::array<short, 8> kCursesColour{COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                             COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void ensure_utf8_locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

class TerminalConsole final : public ConsoleBackend {
 public:
  TerminalConsole(int in_fd, int out_fd, SignalWatcher* signals)
      : in_fd_(in_fd), out_fd_(out_fd), signals_(signals) {
    if (::isatty(in_fd_) == 0 || ::isatty(out_fd_) == 0) {
      throw std::runtime_error("the sysop's console needs a terminal on standard input and output");
    }
    ensure_utf8_locale();
    out_file_ = ::fdopen(::dup(out_fd_), "w");
    in_file_ = ::fdopen(::dup(in_fd_), "r");
    if (out_file_ == nullptr || in_file_ == nullptr) {
      close_files();
      throw std::runtime_error(std::string("console: ") + std::strerror(errno));
    }
    screen_ = ::newterm(nullptr, out_file_, in_file_);
    if (screen_ == nullptr) {
      close_files();
      const char* term = std::getenv("TERM");
      throw std::runtime_error(std::string("the sysop's terminal type \"") + (term ? term : "") +
                               "\" is not known");
    }
    ::set_term(screen_);
    ::raw();
    ::noecho();
    ::nonl();
    ::meta(stdscr, TRUE);
    ::intrflush(stdscr, FALSE);
    ::keypad(stdscr, FALSE);
    ::scrollok(stdscr, FALSE);
    if (::has_colors()) {
      ::start_color();
      ::assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      colours_ = COLORS >= 16 && COLOR_PAIRS >= 128 ? 16 : (COLOR_PAIRS >= 64 ? 8 : 0);
    }
    epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = in_fd_;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, in_fd_, &ev);
    ::erase();
    ::refresh();
  }

  ~TerminalConsole() override {
    if (!ended_) ::endwin();
    ::delscreen(screen_);
    close_files();
  }
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  [[nodiscard]] int wake_fd() const override { return epoll_.get(); }

  void present(const VideoView& view) override {
    take_signals();
    if (resized_) resize();
    if (suspended_ || ended_) return;
    const auto cells = static_cast<std::size_t>(view.columns * view.rows * 2);
    // The machine presents on every wait: most often nothing has changed at all.
    if (shown_ && shadow_.size() == cells && view.cells.size() >= cells &&
        std::memcmp(shadow_.data(), view.cells.data(), cells) == 0 &&
        view.cursor_row == cursor_row_ && view.cursor_column == cursor_column_ &&
        view.cursor_shape == cursor_shape_ && view.columns == columns_ &&
        view.monochrome == monochrome_) {
      return;
    }
    cursor_shape_ = view.cursor_shape;
    bool dirty = false;
    if (!shown_ || shadow_.size() != cells || columns_ != view.columns ||
        monochrome_ != view.monochrome) {
      ::erase();
      shadow_.assign(cells, 0);
      columns_ = view.columns;
      monochrome_ = view.monochrome;
      shown_ = false;
      dirty = true;
    }
    const int rows = std::min(view.rows, LINES);
    const int cols = std::min(view.columns, COLS);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        const auto i = static_cast<std::size_t>((r * view.columns + c) * 2);
        if (i + 1 >= view.cells.size()) break;
        const uint8_t ch = view.cells[i];
        const uint8_t attr = view.cells[i + 1];
        if (shown_ && shadow_[i] == ch && shadow_[i + 1] == attr) continue;
        draw_cell(r, c, ch, attr);
        shadow_[i] = ch;
        shadow_[i + 1] = attr;
        dirty = true;
      }
    }
    shown_ = true;

    const int shape = cursor_visibility(view, rows, cols);
    if (shape != cursor_visibility_) {
      if (::curs_set(shape) == ERR && shape == 2) ::curs_set(1);
      cursor_visibility_ = shape;
      dirty = true;
    }
    if (view.cursor_row != cursor_row_ || view.cursor_column != cursor_column_) {
      cursor_row_ = view.cursor_row;
      cursor_column_ = view.cursor_column;
      dirty = true;
    }
    if (!dirty) return;
    if (shape != 0) ::move(cursor_row_, cursor_column_);
    ::wnoutrefresh(stdscr);
    ::doupdate();
  }

  std::optional<KeyEvent> read_key() override {
    take_signals();
    if (breaks_ > 0) {
      --breaks_;
      return KeyEvent{KeyEvent::Kind::CtrlBreak, 0};
    }
    if (auto k = decoder_.next()) return k;
    take_input();
    return decoder_.next();
  }

  void take_input() override {
    if (suspended_ || ended_ || !input_ready(0)) return;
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
    return decoder_.take_ahead(wanted);
  }

  void bell() override {
    if (!suspended_ && !ended_) ::beep();
  }

  void suspend() override {
    if (suspended_ || ended_) return;
    ::def_prog_mode();
    ::endwin();
    // The child has the terminal, and the Ctrl-C typed there is its own; a SIGINT the door
    // gets meanwhile came from elsewhere and ends the run.
    if (signals_ != nullptr) signals_->set_interrupt_is_break(false);
    suspended_ = true;
  }

  void resume() override {
    if (!suspended_) return;
    if (signals_ != nullptr) signals_->set_interrupt_is_break(true);
    ::reset_prog_mode();
    suspended_ = false;
    redraw_all();
  }

  // The terminal itself; the child takes its foreground while it runs.
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override {
    return ChildTerminal{in_fd_, out_fd_, out_fd_, in_fd_};
  }

  void finish(const VideoView& last) override {
    if (ended_) return;
    ::endwin();
    ended_ = true;
    std::fflush(out_file_);
    const std::string text = cp437::screen_text(last);
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
      // A terminal that takes nothing holds the end only until a signal asks for it.
      if (n < 0 && errno == EINTR && (signals_ == nullptr || !signals_->end_code())) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  void close_files() {
    if (out_file_ != nullptr) std::fclose(out_file_);
    if (in_file_ != nullptr) std::fclose(in_file_);
    out_file_ = nullptr;
    in_file_ = nullptr;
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
    std::array<uint8_t, 256> buf{};
    const ssize_t n = ::read(in_fd_, buf.data(), buf.size());
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf.at(static_cast<std::size_t>(i)));
  }

  void resize() {
    resized_ = false;
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      ::resize_term(ws.ws_row, ws.ws_col);
    }
    redraw_all();
  }

  void redraw_all() {
    ::clearok(curscr, TRUE);
    shown_ = false;
    cursor_visibility_ = -1;
  }

  // 0 hidden, 1 normal, 2 block.
  static int cursor_visibility(const VideoView& view, int rows, int cols) {
    const int start = (view.cursor_shape >> 8) & 0x1F;
    const int end = view.cursor_shape & 0x1F;
    const bool hidden = (view.cursor_shape & 0x2000) != 0 || start > end;
    if (hidden || view.cursor_row >= rows || view.cursor_column >= cols) return 0;
    return start <= 2 ? 2 : 1;
  }

  void draw_cell(int row, int col, uint8_t ch, uint8_t attr) {
    attr_t a = A_NORMAL;
    short pair = 0;
    if ((attr & 0x80) != 0) a |= A_BLINK;
    const int fg = attr & 0x0F;
    const int bg = (attr >> 4) & 0x07;
    if (monochrome_ || colours_ == 0) {
      // The monochrome display: underline, reverse and bright are all it has.
      if ((attr & 0x77) == 0x70) a |= A_REVERSE;
      if ((attr & 0x07) == 0x01 && bg == 0) a |= A_UNDERLINE;
      if ((attr & 0x08) != 0) a |= A_BOLD;
      if ((attr & 0x77) == 0) ch = ' ';  // black on black shows nothing
    } else {
      const int shown_fg = colours_ == 16 ? fg : (fg & 7);
      if (colours_ == 8 && (fg & 8) != 0) a |= A_BOLD;
      pair = colour_pair(shown_fg, bg);
    }
    const std::array<wchar_t, 2> text{static_cast<wchar_t>(cp437::to_unicode(ch)), L'\0'};
    cchar_t cell{};
    ::setcchar(&cell, text.data(), a, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cell);
  }

  // Pairs are numbered bg * colours + fg, with grey on black swapped into pair 0, which
  // assume_default_colors made grey on black.
  short colour_pair(int fg, int bg) {
    int n = bg * colours_ + fg;
    if (n == 7) {
      n = 0;
    } else if (n == 0) {
      n = 7;
    }
    const auto index = static_cast<std::size_t>(n);
    if (n != 0 && !pairs_.test(index)) {
      const int cf = kCursesColour.at(static_cast<std::size_t>(fg & 7)) + ((fg & 8) != 0 ? 8 : 0);
      const int cb = kCursesColour.at(static_cast<std::size_t>(bg));
      const int pf = n == 7 ? COLOR_BLACK : cf;
      ::init_pair(static_cast<short>(n), static_cast<short>(pf), static_cast<short>(cb));
      pairs_.set(index);
    }
    return static_cast<short>(n);
  }

  int in_fd_;
  int out_fd_;
  SignalWatcher* signals_;
  FILE* out_file_ = nullptr;
  FILE* in_file_ = nullptr;
  SCREEN* screen_ = nullptr;
  Fd epoll_;
  int colours_ = 0;  // 16, 8, or 0 for none

  std::vector<uint8_t> shadow_;  // the cells as the terminal shows them
  bool shown_ = false;
  int columns_ = 0;
  bool monochrome_ = false;
  int cursor_visibility_ = -1;
  int cursor_row_ = -1;
  int cursor_column_ = -1;
  uint16_t cursor_shape_ = 0;
  std::bitset<128> pairs_;

  TerminalKeyDecoder decoder_;
  bool resized_ = false;
  int breaks_ = 0;
  bool suspended_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ConsoleBackend> make_terminal_console(SignalWatcher* signals) {
  return std::make_unique<TerminalConsole>(STDIN_FILENO, STDOUT_FILENO, signals);
}

}  // namespace machine::host
