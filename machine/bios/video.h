#pragma once
// The video BIOS: the text mode, the BIOS data area's video fields, the cursor, and the text
// pages at B800:0000 (colour) or B000:0000 (monochrome).
//
// Text memory holds cells row by row, two bytes a cell: the character, then its attribute
// (bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7 blink).

#include <cstdint>
#include <optional>

#include "machine/console_backend.h"
#include "machine/far_ptr.h"

namespace machine {
class Machine;
}

namespace machine::bios {

// A rectangle of the screen, rows and columns counted from 0, corners included.
struct TextRect {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

class Video {
 public:
  explicit Video(Machine& m);

  // ---- The BIOS data area's view of the screen ----
  [[nodiscard]] uint8_t mode() const;
  [[nodiscard]] FarPtr video_memory() const;  // page 0
  [[nodiscard]] int columns() const;
  [[nodiscard]] int rows() const;
  [[nodiscard]] uint8_t active_page() const;
  // Cursor of a page: row and column from 0.
  [[nodiscard]] int cursor_row(uint8_t page = 0) const;
  [[nodiscard]] int cursor_column(uint8_t page = 0) const;
  void set_cursor(uint8_t page, int row, int column);
  // High byte start line (bit 5 hides the cursor), low byte end line.
  [[nodiscard]] uint16_t cursor_shape() const;
  void set_cursor_shape(uint16_t shape);
  [[nodiscard]] VideoView view() const;

  // ---- What the int 10h services do ----
  // Text modes 0-3 and 7; anything else is refused (false) and the mode stays. Bit 7 of mode
  // keeps the screen's contents.
  bool set_mode(uint8_t mode);
  // Scrolls the rectangle up (or down) by lines, blanking the rows it leaves in attr; lines 0,
  // or more than the rectangle holds, blanks it all.
  void scroll(bool up, int lines, uint8_t attr, TextRect rect);
  // Writes ch (and attr, unless only the character is wanted) count times from the cursor of
  // page on, without moving the cursor.
  void write_repeated(uint8_t page, uint8_t ch, std::optional<uint8_t> attr, int count);
  // Character (low byte) and attribute (high byte) at the cursor of page.
  [[nodiscard]] uint16_t read_at_cursor(uint8_t page) const;
  // Teletype output at the cursor, as DOS writes to CON: BEL rings, BS, CR and LF move the
  // cursor, other bytes are written in place and the cursor moves on; scrolls at the bottom.
  void write_tty(uint8_t ch);

  // Set whenever a service changed the screen or the cursor; the int 10h entry reads and
  // clears it to tell the machine the program is doing more than asking.
  bool take_changed() {
    const bool c = changed_;
    changed_ = false;
    return c;
  }

 private:
  [[nodiscard]] uint16_t page_bytes() const;
  [[nodiscard]] uint16_t segment() const;
  // Offset in the video segment of cell (row, column) of page.
  [[nodiscard]] uint32_t cell_offset(uint8_t page, int row, int column) const;
  void put_cell(uint32_t offset, uint8_t ch, std::optional<uint8_t> attr);
  void set_layout(uint8_t mode, int rows);
  // Blanks the first bytes of the adapter's memory.
  void clear_memory(uint32_t bytes);

  Machine& m_;
  bool changed_ = false;
};

// int 10h.
void install_video_services(Machine& m);

}  // namespace machine::bios
