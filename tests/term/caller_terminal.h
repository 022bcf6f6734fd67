#pragma once
// The caller's terminal for tests: an independent terminal emulator (libvterm) that reads
// the bytes the caller received as an ANSI terminal set to code page 437 does, and shows its
// screen as PC characters and attribute bytes for comparison with the local screen.

#include <vterm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "machine/host/cp437.h"

namespace term::rig {

class CallerTerminal {
 public:
  struct Cell {
    char32_t ch = U' ';
    uint8_t attr = 0x07;
  };

  // A terminal set to code page 437, or one that reads UTF-8 (and is sent it).
  enum class Charset { Cp437, Utf8 };

  explicit CallerTerminal(int rows = 25, int columns = 80, Charset charset = Charset::Cp437)
      : vt_(vterm_new(rows, columns), &vterm_free),
        rows_(rows),
        columns_(columns),
        charset_(charset) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
  }

  // Controls and sequences travel as they are; characters from 80h up are code page 437.
  // libvterm clears as a VT100 does, leaving the cursor where it was: the door must home it.
  void Receive(std::string_view bytes) {
    if (charset_ == Charset::Utf8) {
      vterm_input_write(vt_.get(), bytes.data(), bytes.size());
      return;
    }
    std::string utf8;
    for (const char c : bytes) {
      const auto b = static_cast<uint8_t>(c);
      if (b < 0x80) {
        utf8 += c;
      } else {
        machine::host::cp437::append_utf8(utf8, machine::host::cp437::to_unicode(b));
      }
    }
    vterm_input_write(vt_.get(), utf8.data(), utf8.size());
  }

  // Column and row from 1.
  [[nodiscard]] Cell At(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    Cell out;
    out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
    const uint8_t fg = PcColour(cell.fg, 7);
    const uint8_t bg = PcColour(cell.bg, 0);
    out.attr = static_cast<uint8_t>((fg & 0x07) | ((fg & 0x08) != 0 || cell.attrs.bold ? 0x08 : 0) |
                                    ((bg & 0x07) << 4) | (cell.attrs.blink ? 0x80 : 0));
    return out;
  }
  [[nodiscard]] std::pair<int, int> Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    return {pos.col + 1, pos.row + 1};
  }
  [[nodiscard]] int Rows() const { return rows_; }
  [[nodiscard]] int Columns() const { return columns_; }

 private:
  // ANSI colour numbers in PC order: the inverse of the digits the door sends.
  static uint8_t PcColour(const VTermColor& colour, uint8_t default_colour) {
    if (!VTERM_COLOR_IS_INDEXED(&colour)) return default_colour;
    static constexpr uint8_t kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const uint8_t idx = colour.indexed.idx;
    return static_cast<uint8_t>(kPcOfAnsi[idx & 7] | (idx >= 8 ? 0x08 : 0));
  }

  std::unique_ptr<VTerm, decltype(&vterm_free)> vt_;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int columns_;
  Charset charset_;
};

}  // namespace term::rig
