/*
 * Draws the PC's text screen into a Windows console and turns the console's key records into BIOS
 * key words. present compares the screen with the cells it last wrote and writes them again only
 * on a change or when a redraw is due. take_input moves Ctrl-C breaks from the signal watcher,
 * then waiting input records, into one key queue, which read_key and take_ahead empty. A suspended
 * or ended console neither draws nor reads records. The input and output modes found at the start
 * must be saved before new ones are set, as suspend, finish and the destructor put them back.
 */
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "machine/host/cp437.h"
#include "machine/host/key_queue.h"
#include "machine/host/terminal_console.h"
#include "machine/host/win32/win32_console.h"
#include "machine/host/win32/win32_handles.h"
#include "machine/scan_codes.h"

namespace machine::host {
namespace {

namespace key = machine::key;

// Bit 5 of the shape's high byte. It lies outside the five bits of the start line, so hiding the
// cursor does not disturb its size.
constexpr uint16_t kCursorHidden = 0x2000;

// One modifier wins: Alt over Ctrl, Ctrl over Shift. AltGr arrives as right Alt with left Ctrl and
// so counts as Alt here; bios_key looks at Ctrl again to tell it apart.
key::Mod mod_of(DWORD state) {
  if ((state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0) return key::Mod::Alt;
  if ((state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0) return key::Mod::Ctrl;
  if ((state & SHIFT_PRESSED) != 0) return key::Mod::Shift;
  return key::Mod::None;
}

std::optional<key::Nav> nav_of(WORD vk) {
  switch (vk) {
    case VK_UP:
      return key::Nav::Up;
    case VK_DOWN:
      return key::Nav::Down;
    case VK_LEFT:
      return key::Nav::Left;
    case VK_RIGHT:
      return key::Nav::Right;
    case VK_HOME:
      return key::Nav::Home;
    case VK_END:
      return key::Nav::End;
    case VK_PRIOR:
      return key::Nav::PgUp;
    case VK_NEXT:
      return key::Nav::PgDn;
    case VK_INSERT:
      return key::Nav::Ins;
    case VK_DELETE:
      return key::Nav::Del;
    default:
      return std::nullopt;
  }
}

// The BIOS key word of a key press; 0 for a key the BIOS gives nothing for (a shift key).
uint16_t bios_key(const KEY_EVENT_RECORD& k) {
  const WORD vk = k.wVirtualKeyCode;
  const key::Mod mod = mod_of(k.dwControlKeyState);
  // The codes VK_F1 to VK_F12 are consecutive, so VK_F3 gives 2 + 1 = 3.
  if (vk >= VK_F1 && vk <= VK_F12) return key::function_key(vk - VK_F1 + 1, mod);
  // Keypad keys with Num Lock on type their digits, as characters.
  if (const auto nav = nav_of(vk); nav && k.uChar.UnicodeChar == 0) {
    // Shift is dropped: Shift with Up gives the same word as Up alone, while Ctrl and Alt keep
    // their own words.
    return key::nav_key(*nav, mod == key::Mod::Shift ? key::Mod::None : mod);
  }
  const char32_t ch = k.uChar.UnicodeChar;
  // Alt together with Ctrl is how AltGr reports itself. A character typed that way, such as @ on a
  // German keyboard, must skip this branch and go on as plain text.
  if (mod == key::Mod::Alt &&
      (k.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0) {
    // Alt with a key: its scan code and no character.
    if (ch >= 'A' && ch <= 'Z') return key::alt_char(static_cast<uint8_t>(ch - 'A' + 'a'));
    if (ch > 0 && ch < 0x80) return key::alt_char(static_cast<uint8_t>(ch));
    if (k.wVirtualScanCode != 0) return key::extended(static_cast<uint8_t>(k.wVirtualScanCode));
  }
  if (ch == 0) return 0;
  // Below 80h the character is its own code page byte, control characters such as 0Dh included;
  // only the rest need the table. A character the table lacks gives no key.
  const auto byte =
      ch < 0x80 ? std::optional<uint8_t>(static_cast<uint8_t>(ch)) : cp437::from_unicode(ch);
  if (!byte) return 0;
  if (*byte < 0x80 && k.wVirtualScanCode != 0) {
    // Scan code high, character low: Enter has scan code 1Ch and character 0Dh, giving 1C0Dh.
    return static_cast<uint16_t>((k.wVirtualScanCode & 0xFF) << 8 | *byte);
  }
  return key::for_char(*byte);
}

class Win32Console final : public ConsoleBackend {
 public:
  Win32Console(std::string program_name, SignalWatcher* signals)
      : program_name_(std::move(program_name)),
        in_(::GetStdHandle(STD_INPUT_HANDLE)),
        out_(::GetStdHandle(STD_OUTPUT_HANDLE)),
        signals_(signals) {
    // GetConsoleMode fails on a file or a pipe, so this one call both saves the modes and refuses
    // redirected input or output.
    if (::GetConsoleMode(in_, &in_mode_) == 0 || ::GetConsoleMode(out_, &out_mode_) == 0) {
      throw std::runtime_error("standard input and output are not a console");
    }
    ::GetConsoleCursorInfo(out_, &cursor_);
    set_modes();
    ::SetConsoleTitleW(win32::widen(program_name_).c_str());
  }
  // Sets the same saved values again if suspend or finish already did, so the order of those calls
  // does not matter.
  ~Win32Console() override { restore_modes(); }
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  void present(const VideoView& view) override {
    if (suspended_ || ended_) return;
    // Input comes first because a window size record found there sets redraw_, which then takes
    // effect in this same drawing.
    take_input();
    const auto cells = static_cast<std::size_t>(view.columns) * static_cast<std::size_t>(view.rows);
    // Two bytes a cell, character then attribute: 80 by 25 needs 4000. A shorter view is not
    // drawn, since the compare and the copy below would run past its end.
    if (cells * 2 > view.cells.size()) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ::GetConsoleScreenBufferInfo(out_, &info);
    // The picture sits at the top left of the visible window, not of the whole screen buffer, so
    // scrolling moves its origin and forces a redraw.
    const COORD origin{info.srWindow.Left, info.srWindow.Top};
    if (origin.X != origin_.X || origin.Y != origin_.Y) redraw_ = true;
    origin_ = origin;
    // The sizes are compared before the bytes: std::equal reads as many bytes from the view as
    // shown_ holds.
    if (redraw_ || shown_.size() != cells * 2 ||
        !std::equal(shown_.begin(), shown_.end(), view.cells.begin())) {
      std::vector<CHAR_INFO> buf(cells);
      for (std::size_t i = 0; i < cells; ++i) {
        const uint8_t ch = view.cells[2 * i];
        const uint8_t attr = view.cells[2 * i + 1];
        buf[i].Char.UnicodeChar = static_cast<wchar_t>(cp437::to_unicode(ch));
        // The console's attribute bits are the PC's; the blink bit, which the console cannot
        // show, is left out, as a PC with blink on shows no bright background.
        buf[i].Attributes = static_cast<WORD>(attr & 0x7F);
      }
      // The rectangle includes its right and bottom edges, hence the - 1: 80 columns from 0 end at
      // 79.
      SMALL_RECT area{origin.X, origin.Y, static_cast<SHORT>(origin.X + view.columns - 1),
                      static_cast<SHORT>(origin.Y + view.rows - 1)};
      ::WriteConsoleOutputW(out_, buf.data(),
                            COORD{static_cast<SHORT>(view.columns), static_cast<SHORT>(view.rows)},
                            COORD{0, 0}, &area);
      shown_.assign(view.cells.begin(),
                    view.cells.begin() + static_cast<std::ptrdiff_t>(cells * 2));
      redraw_ = false;
    }
    const bool hidden = (view.cursor_shape & kCursorHidden) != 0;
    const int start = view.cursor_shape >> 8 & 0x1F;
    const int end = view.cursor_shape & 0x1F;
    CONSOLE_CURSOR_INFO cursor{};
    cursor.bVisible = hidden ? FALSE : TRUE;
    // Scan lines of an 8-line cell as a share of it.
    cursor.dwSize = static_cast<DWORD>(std::clamp((end - start + 1) * 100 / 8, 1, 100));
    // shown_cursor_ begins with size 0, which the clamp never yields, so the first drawing always
    // sets the cursor.
    if (cursor.bVisible != shown_cursor_.bVisible || cursor.dwSize != shown_cursor_.dwSize) {
      ::SetConsoleCursorInfo(out_, &cursor);
      shown_cursor_ = cursor;
    }
    ::SetConsoleCursorPosition(out_, COORD{static_cast<SHORT>(origin.X + view.cursor_column),
                                           static_cast<SHORT>(origin.Y + view.cursor_row)});
    last_rows_ = view.rows;
  }

  std::optional<KeyEvent> read_key() override {
    take_input();
    return keys_.pop();
  }
  void start_key_input() override { reading_ = true; }
  void take_input() override {
    // Breaks are taken before the test below, so Ctrl-C is queued even when the program has not
    // begun to read keys.
    take_breaks();
    if (!reading_ || suspended_ || ended_) return;
    DWORD waiting = 0;
    // The count is asked before each read because ReadConsoleInputW would block on an empty
    // buffer.
    while (::GetNumberOfConsoleInputEvents(in_, &waiting) != 0 && waiting > 0) {
      std::array<INPUT_RECORD, 64> records{};
      DWORD got = 0;
      if (::ReadConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()), &got) == 0) {
        return;
      }
      for (DWORD i = 0; i < got; ++i) take_record(records.at(i));
    }
  }
  void after_wait(bool woken) override {
    if (woken) take_input();
  }
  [[nodiscard]] int wake_fd() const override {
    // Keys typed before the program reads any stay for the next program.
    return reading_ && !suspended_ && !ended_ ? win32::handle_as_wake(in_) : -1;
  }
  [[nodiscard]] bool input_queued() const override { return !keys_.empty(); }
  std::optional<KeyEvent> take_ahead(const std::function<bool(const KeyEvent&)>& wanted) override {
    take_input();
    return keys_.take_ahead(wanted);
  }
  void bell() override {
    if (suspended_ || ended_) return;
    DWORD written = 0;
    ::WriteConsoleW(out_, L"\a", 1, &written, nullptr);
  }
  // Hands the console to a child with its original modes. Until resume, present, bell and
  // take_record leave it alone.
  void suspend() override {
    if (suspended_) return;
    suspended_ = true;
    restore_modes();
    if (signals_ != nullptr) signals_->set_interrupt_is_break(false);
  }
  void resume() override {
    if (!suspended_) return;
    suspended_ = false;
    set_modes();
    // Breaks counted up to now are thrown away before interrupts become breaks again, so a Ctrl-C
    // pressed during the child's run does not reach the program.
    if (signals_ != nullptr) {
      (void)signals_->take_breaks();
      signals_->set_interrupt_is_break(true);
    }
    // The child may have written over the picture, so shown_ no longer tells what is on the
    // screen.
    redraw_ = true;
  }
  [[nodiscard]] std::optional<ChildTerminal> child_terminal() const override {
    return ChildTerminal{0, 1, 2, -1, false};  // the child shares this console
  }
  void finish(const VideoView& last) override {
    if (ended_) return;
    // This must come before ended_ is set, as present does nothing afterwards. The cursor then
    // goes to the line below the picture: origin row 0 with 25 rows gives row 25.
    present(last);
    ended_ = true;
    restore_modes();
    ::SetConsoleCursorPosition(out_, COORD{origin_.X, static_cast<SHORT>(origin_.Y + last_rows_)});
    ::SetConsoleCursorInfo(out_, &cursor_);
  }

 private:
  // ENABLE_EXTENDED_FLAGS without the quick edit flag turns quick edit off; otherwise a mouse
  // click could start a selection and hold up output.
  void set_modes() {
    // Keys as they are typed, no echo; Ctrl-C stays a signal (the run's Ctrl-Break); the
    // window's new size comes as an input record.
    ::SetConsoleMode(in_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  }
  void restore_modes() {
    ::SetConsoleMode(in_, in_mode_);
    ::SetConsoleMode(out_, out_mode_);
  }
  void take_breaks() {
    if (signals_ == nullptr) return;
    for (int n = signals_->take_breaks(); n > 0; --n) {
      keys_.push(KeyEvent{KeyEvent::Kind::CtrlBreak, 0});
    }
  }
  void take_record(const INPUT_RECORD& r) {
    if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      redraw_ = true;
      return;
    }
    // Key releases are records too and must not count as a second press.
    if (r.EventType != KEY_EVENT || r.Event.KeyEvent.bKeyDown == 0) return;
    const uint16_t code = bios_key(r.Event.KeyEvent);
    if (code == 0) return;
    // Windows may fold the repeats of a held key into one record: a count of 3 queues three keys.
    // A count of 0 is taken as one.
    for (WORD n = std::max<WORD>(1, r.Event.KeyEvent.wRepeatCount); n > 0; --n) {
      keys_.push(KeyEvent{KeyEvent::Kind::Key, code});
    }
  }

  std::string program_name_;
  HANDLE in_;
  HANDLE out_;
  SignalWatcher* signals_;
  DWORD in_mode_ = 0;
  DWORD out_mode_ = 0;
  CONSOLE_CURSOR_INFO cursor_{};
  CONSOLE_CURSOR_INFO shown_cursor_{};
  COORD origin_{0, 0};
  int last_rows_ = 25;
  // The cells last written, as character and attribute bytes; empty until the first drawing.
  std::vector<uint8_t> shown_;
  KeyQueue keys_;
  bool reading_ = false;
  bool suspended_ = false;
  bool ended_ = false;
  bool redraw_ = true;
};

}  // namespace

// The same test the constructor makes, so a caller can ask first and avoid the exception.
bool has_own_console() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
         ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Throws std::runtime_error when input or output is not a console. signals may be null; otherwise
// it must outlive the console, which keeps the bare pointer.
std::unique_ptr<ConsoleBackend> make_win32_console(const std::string& program_name,
                                                   SignalWatcher* signals) {
  return std::make_unique<Win32Console>(program_name, signals);
}

// The Windows console keeps its own way of reading keys, whatever reading asks.
std::unique_ptr<ConsoleBackend> make_terminal_console(const std::string& program_name,
                                                      SignalWatcher* signals,
                                                      KeyReading /*reading*/) {
  return make_win32_console(program_name, signals);
}

}  // namespace machine::host
