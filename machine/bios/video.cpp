#include "machine/bios/video.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "machine/bios_data_area.h"
#include "machine/machine.h"
#include "machine/service_table.h"

namespace machine::bios {
namespace {

// Video fields of the BIOS data area that only the video BIOS uses.
constexpr uint16_t kPageStart = 0x004E;    // word: offset of the active page in video memory
constexpr uint16_t kModeControl = 0x0065;  // byte: last value written to the mode control port
constexpr uint16_t kCharHeight = 0x0085;   // word: scan lines of the font
constexpr uint16_t kVgaFlags = 0x0089;     // byte: VGA mode-set options

// Each adapter's video memory is a 32 KiB window: the text pages lie in it.
constexpr uint32_t kVideoWindowBytes = 0x8000;
constexpr uint16_t kBlank = 0x0720;  // a blank in light grey on black

constexpr uint16_t kShapeColour = 0x0607;
constexpr uint16_t kShapeMono = 0x0B0C;

bool is_text_mode(uint8_t mode) {
  return mode <= 3 || mode == 7;
}

}  // namespace

Video::Video(Machine& m) : m_(m) {
  const bool mono = m_.config().adapter == VideoAdapter::Monochrome;
  const int rows = std::clamp(m_.config().rows, 1, 60);
  // Comes before the blanking, which takes the segment from the mode byte and the length from the
  // page size written here.
  set_layout(mono ? 7 : 3, rows);
  // The screen the programs start on is blank; the pages behind it are as the machine's memory
  // starts, and a mode set blanks them all.
  clear_memory(page_bytes());
  // The blanking raised the flag, but the starting screen is not something a program did.
  changed_ = false;
}

// Rewrites the video fields as one set, so that mode, size, page layout and cursor agree. It
// leaves the cells and changed_ alone; callers deal with both.
void Video::set_layout(uint8_t mode, int rows) {
  Memory& mem = m_.mem();
  const bool mono = mode == 7;
  const uint16_t cols = mode <= 1 ? 40 : 80;
  mem.write8(bda::at(bda::kVideoMode), mode);
  mem.write16(bda::at(bda::kVideoColumns), cols);
  mem.write8(bda::at(bda::kVideoRows), static_cast<uint8_t>(rows - 1));
  // The BIOS keeps pages on 2 KiB boundaries: 4096 bytes for 80 x 25, 8192 for 80 x 50.
  const auto bytes = static_cast<uint32_t>(cols * rows * 2);
  // Rounds up to the next multiple of 800h: 80 x 25 needs 4000 bytes and gets 4096, 40 x 25 needs
  // 2000 and gets 2048.
  mem.write16(bda::at(bda::kVideoPageSize), static_cast<uint16_t>((bytes + 0x7FF) & ~0x7FFU));
  mem.write16(bda::at(kPageStart), 0);
  mem.write8(bda::at(bda::kActivePage), 0);
  for (uint16_t page = 0; page < 8; ++page) {
    mem.write16(bda::at(static_cast<uint16_t>(bda::kCursorPos + page * 2)), 0);
  }
  mem.write16(bda::at(bda::kCursorShape), mono ? kShapeMono : kShapeColour);
  mem.write16(bda::at(bda::kCrtcBase), mono ? 0x3B4 : 0x3D4);
  mem.write8(bda::at(kModeControl), mono ? 0x29 : (mode <= 1 ? 0x28 : 0x29));
  // Both heights give 400 scan lines in the usual sizes: 25 rows of 16 or 50 rows of 8.
  mem.write16(bda::at(kCharHeight), rows > 25 ? 8 : 16);
  mem.write8(bda::at(kVgaFlags), 0x11);
  // Equipment word bits 4-5: the initial video mode, 01b 40 columns, 10b 80 colour, 11b mono.
  const uint16_t video_bits = mono ? 0x30 : (cols == 40 ? 0x10 : 0x20);
  // Only bits 4-5 are replaced; the rest of the equipment word describes other hardware and must
  // survive.
  const uint16_t equipment = mem.read16(bda::at(bda::kEquipment));
  mem.write16(bda::at(bda::kEquipment), static_cast<uint16_t>((equipment & ~0x30U) | video_bits));
}

void Video::clear_memory(uint32_t bytes) {
  // In one span: every machine starts with a mode set, and a checked write for each byte was a
  // tenth of a test machine's construction.
  const uint32_t cells = (std::min(bytes, kVideoWindowBytes) + 1) / 2;
  const std::span<uint8_t> screen = m_.mem().span(FarPtr{segment(), 0}, cells * 2U);
  for (std::size_t i = 0; i < screen.size(); i += 2) {
    screen[i] = static_cast<uint8_t>(kBlank & 0xFF);
    screen[i + 1] = static_cast<uint8_t>(kBlank >> 8);
  }
  changed_ = true;
}

uint8_t Video::mode() const {
  return m_.mem().read8(bda::at(bda::kVideoMode));
}
uint16_t Video::segment() const {
  // Follows the mode byte, so after a mode change it must be asked again rather than kept.
  return mode() == 7 ? memmap::kMonoVideoSeg : memmap::kColourVideoSeg;
}
FarPtr Video::video_memory() const {
  return FarPtr{segment(), 0};
}
int Video::columns() const {
  return m_.mem().read16(bda::at(bda::kVideoColumns));
}
int Video::rows() const {
  return m_.mem().read8(bda::at(bda::kVideoRows)) + 1;
}
uint8_t Video::active_page() const {
  return m_.mem().read8(bda::at(bda::kActivePage));
}
uint16_t Video::page_bytes() const {
  return m_.mem().read16(bda::at(bda::kVideoPageSize));
}

int Video::cursor_row(uint8_t page) const {
  // The position word is stored low byte first, so the row is its second byte. Masking the page
  // with 7 keeps the address within the eight position words.
  return m_.mem().read8(bda::at(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2 + 1)));
}
int Video::cursor_column(uint8_t page) const {
  return m_.mem().read8(bda::at(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2)));
}

// Row and column are cut to a byte each but not checked against the screen, so a position outside
// it is stored as given. Row 1, column 5 becomes 0105h. Setting the position it already has does
// not count as a change.
void Video::set_cursor(uint8_t page, int row, int column) {
  const auto pos = static_cast<uint16_t>(((row & 0xFF) << 8) | (column & 0xFF));
  const FarPtr at = bda::at(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2));
  if (m_.mem().read16(at) != pos) changed_ = true;
  m_.mem().write16(at, pos);
}

uint16_t Video::cursor_shape() const {
  return m_.mem().read16(bda::at(bda::kCursorShape));
}
void Video::set_cursor_shape(uint16_t shape) {
  if (cursor_shape() != shape) changed_ = true;
  m_.mem().write16(bda::at(bda::kCursorShape), shape);
}

VideoView Video::view() const {
  VideoView v;
  v.columns = columns();
  v.rows = rows();
  const auto page = active_page();
  const auto start = static_cast<uint16_t>(page * page_bytes());
  v.cells =
      m_.mem().span(FarPtr{segment(), start}, static_cast<std::size_t>(v.columns * v.rows * 2));
  v.cursor_column = cursor_column(page);
  v.cursor_row = cursor_row(page);
  v.cursor_shape = cursor_shape();
  v.monochrome = mode() == 7;
  return v;
}

// Refuses an unsupported mode before writing anything. Mode 83h is mode 3 with bit 7 set, so its
// cells are kept. A mode set gives 25 rows, whatever number the machine started with.
bool Video::set_mode(uint8_t requested) {
  const auto mode_number = static_cast<uint8_t>(requested & 0x7F);
  if (!is_text_mode(mode_number)) return false;
  set_layout(mode_number, 25);
  if ((requested & 0x80) == 0) clear_memory(kVideoWindowBytes);
  // Needed when the cells are kept, as set_layout does not raise the flag itself.
  changed_ = true;
  return true;
}

// In 80 x 25, page 1, row 2, column 3 is 4096 + (2 * 80 + 3) * 2 = 4422. The result can lie beyond
// the window, so code that writes through it has to check it first.
uint32_t Video::cell_offset(uint8_t page, int row, int column) const {
  return static_cast<uint32_t>((page & 7) * page_bytes() + (row * columns() + column) * 2);
}

void Video::put_cell(uint32_t offset, uint8_t ch, std::optional<uint8_t> attr) {
  // Both bytes of the cell must lie in the window; a cell outside is dropped silently.
  if (offset + 1 >= kVideoWindowBytes) return;
  const FarPtr at{segment(), static_cast<uint16_t>(offset)};
  // Without an attribute given, the cell keeps the colours it has.
  const uint8_t a = attr ? *attr : m_.mem().read8(at.plus(1));
  const auto cell = static_cast<uint16_t>((a << 8) | ch);
  // Rewriting a cell with what it already holds is not a change, so a program redrawing the same
  // screen does not look active.
  if (m_.mem().read16(at) != cell) changed_ = true;
  m_.mem().write16(at, cell);
}

void Video::scroll(bool up, int lines, uint8_t attr, TextRect rect) {
  // The rectangle is clipped to the screen first, so the height used for the line count is that of
  // the visible part. An empty result ends the call.
  rect.bottom = std::min(rect.bottom, rows() - 1);
  rect.right = std::min(rect.right, columns() - 1);
  if (rect.top > rect.bottom || rect.left > rect.right) return;
  const int height = rect.bottom - rect.top + 1;
  // With the full height no row is kept, so the copying below does nothing and the blanking covers
  // the whole rectangle.
  if (lines <= 0 || lines > height) lines = height;
  const uint8_t page = active_page();
  const FarPtr base{segment(), 0};
  const auto row_bytes = static_cast<std::size_t>(rect.right - rect.left + 1) * 2;
  // The cells of rows of the rectangle, side by side in video memory: moved as one block.
  const auto cells_of = [&](int row, int count) -> std::optional<std::span<uint8_t>> {
    const uint32_t at = cell_offset(page, row, rect.left);
    const std::size_t bytes = row_bytes * static_cast<std::size_t>(count);
    // A block that would leave the window gives no span; the row helpers then go cell by cell and
    // put_cell drops what falls outside.
    if (at + bytes > kVideoWindowBytes) return std::nullopt;
    return m_.mem().span(base.plus(static_cast<uint16_t>(at)), bytes);
  };
  const auto move_cells = [&](std::span<uint8_t> from, std::span<uint8_t> to) {
    // Moving cells onto identical ones, as when scrolling an empty area, leaves changed_ alone.
    if (std::equal(from.begin(), from.end(), to.begin())) return;
    // Source and target overlap when the whole block moves by less than its size, which memcpy
    // does not allow.
    std::memmove(to.data(), from.data(), from.size());
    changed_ = true;
  };
  const auto copy_row = [&](int from, int to) {
    const auto source = cells_of(from, 1);
    const auto target = cells_of(to, 1);
    if (source && target) {
      move_cells(*source, *target);
      return;
    }
    for (int c = rect.left; c <= rect.right; ++c) {
      const uint16_t cell =
          m_.mem().read16(base.plus(static_cast<uint16_t>(cell_offset(page, from, c))));
      put_cell(cell_offset(page, to, c), static_cast<uint8_t>(cell & 0xFF),
               static_cast<uint8_t>(cell >> 8));
    }
  };
  const auto blank_row = [&](int row) {
    if (const auto cells = cells_of(row, 1)) {
      for (std::size_t i = 0; i < cells->size(); i += 2) {
        if ((*cells)[i] == ' ' && (*cells)[i + 1] == attr) continue;
        (*cells)[i] = ' ';
        (*cells)[i + 1] = attr;
        changed_ = true;
      }
      return;
    }
    for (int c = rect.left; c <= rect.right; ++c) put_cell(cell_offset(page, row, c), ' ', attr);
  };
  // Rows that survive the scroll: 24 of 25 when scrolling the full screen by one line.
  const int kept = height - lines;
  // Whole rows follow one another in memory: the rows that stay move in one go.
  const auto all = rect.left == 0 && rect.right == columns() - 1 && kept > 0
                       ? cells_of(rect.top, height)
                       : std::nullopt;
  if (all) {
    // Scrolling 80 x 25 by one line gives a shift of 160 and moves 3840 bytes, from offset 160 to
    // 0 when going up and the reverse when going down.
    const std::size_t shift = row_bytes * static_cast<std::size_t>(lines);
    const std::size_t bytes = all->size() - shift;
    if (up) {
      move_cells(all->subspan(shift, bytes), all->first(bytes));
    } else {
      move_cells(all->first(bytes), all->subspan(shift, bytes));
    }
  } else if (up) {
    // Upward copies run from the top and downward ones from the bottom, so each row is read before
    // it is overwritten. In the other order one row would be repeated through the rectangle.
    for (int r = rect.top; r + lines <= rect.bottom; ++r) copy_row(r + lines, r);
  } else {
    for (int r = rect.bottom; r - lines >= rect.top; --r) copy_row(r - lines, r);
  }
  // Blanking comes last, since the rows it clears were sources for the move.
  if (up) {
    for (int r = rect.bottom - lines + 1; r <= rect.bottom; ++r) blank_row(r);
  } else {
    for (int r = rect.top; r < rect.top + lines; ++r) blank_row(r);
  }
}

void Video::write_repeated(uint8_t page, uint8_t ch, std::optional<uint8_t> attr, int count) {
  const int cells_on_page = columns() * rows();
  // Counts cells from the start of the page, so a run carries on from one row into the next and
  // stops at the page's end without scrolling. From row 24, column 78 of 80 x 25, a count of 5
  // writes two cells.
  int index = cursor_row(page) * columns() + cursor_column(page);
  for (int i = 0; i < count && index < cells_on_page; ++i, ++index) {
    put_cell(cell_offset(page, 0, 0) + static_cast<uint32_t>(index * 2), ch, attr);
  }
}

uint16_t Video::read_at_cursor(uint8_t page) const {
  const auto off = cell_offset(page, cursor_row(page), cursor_column(page));
  // A cursor outside the window reads as 0, character and attribute alike.
  if (off + 1 >= kVideoWindowBytes) return 0;
  return m_.mem().read16(FarPtr{segment(), static_cast<uint16_t>(off)});
}

void Video::write_tty(uint8_t ch) {
  const uint8_t page = active_page();
  int row = cursor_row(page);
  int col = cursor_column(page);
  switch (ch) {
    case 0x07:
      // The bell touches neither cells nor cursor, so it skips the scroll test and the activity
      // report.
      m_.console().bell();
      return;
    case 0x08:
      if (col > 0) --col;
      break;
    case 0x0D:
      col = 0;
      break;
    case 0x0A:
      ++row;
      break;
    default:
      put_cell(cell_offset(page, row, col), ch, std::nullopt);
      // Writing in the last column wraps at once: after column 79 of 80 the cursor is at column 0
      // of the next row.
      if (++col >= columns()) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row >= rows()) {
    // The new bottom row takes the attribute of the cell the cursor is on, as the BIOS does.
    row = rows() - 1;
    // read_at_cursor takes the position from the BIOS data area, so the cursor must be stored
    // there before the attribute is fetched.
    set_cursor(page, row, col);
    const auto attr = static_cast<uint8_t>(read_at_cursor(page) >> 8);
    scroll(true, 1, attr, TextRect{0, 0, rows() - 1, columns() - 1});
  }
  set_cursor(page, row, col);
  // Callers that do not come through int 10h get their activity reported here. For those that do,
  // the entry then finds the flag clear and does not report it again.
  if (take_changed()) m_.note_activity();
}

namespace {

// 00h: sets the mode AL.
void set_mode(Machine& m, Regs& r) {
  m.video().set_mode(r.ax.l());
}

// 01h: the cursor's shape, CH its start line and CL its end line.
void set_cursor_shape(Machine& m, Regs& r) {
  m.video().set_cursor_shape(r.cx);
}

// 02h: puts page BH's cursor at row DH, column DL.
void set_cursor(Machine& m, Regs& r) {
  m.video().set_cursor(r.bx.h(), r.dx.h(), r.dx.l());
}

// 03h: page BH's cursor.
//   out DH, DL  its row and column
//       CX      its shape
void get_cursor(Machine& m, Regs& r) {
  const Video& v = m.video();
  r.dx.set_h(static_cast<uint8_t>(v.cursor_row(r.bx.h())));
  r.dx.set_l(static_cast<uint8_t>(v.cursor_column(r.bx.h())));
  r.cx = v.cursor_shape();
}

// 05h: the page shown; only page 0 is, and other pages are refused.
void set_active_page(Machine& /*m*/, Regs& /*r*/) {}

// 06h, 07h: scrolls the window CH,CL to DH,DL up or down by AL lines (0 clears it), filling
// with attribute BH.
void scroll(Machine& m, Regs& r, bool up) {
  m.video().scroll(up, r.ax.l(), r.bx.h(), TextRect{r.cx.h(), r.cx.l(), r.dx.h(), r.dx.l()});
}
void scroll_up(Machine& m, Regs& r) {
  scroll(m, r, true);
}
void scroll_down(Machine& m, Regs& r) {
  scroll(m, r, false);
}

// 08h: the character (AL) and attribute (AH) at page BH's cursor.
void read_at_cursor(Machine& m, Regs& r) {
  r.ax = m.video().read_at_cursor(r.bx.h());
}

// 09h: CX times the character AL with attribute BL at page BH's cursor.
void write_with_attribute(Machine& m, Regs& r) {
  m.video().write_repeated(r.bx.h(), r.ax.l(), r.bx.l(), r.cx);
}

// 0Ah: CX times the character AL at page BH's cursor, the attributes kept.
void write_character(Machine& m, Regs& r) {
  m.video().write_repeated(r.bx.h(), r.ax.l(), std::nullopt, r.cx);
}

// 0Eh: the character AL as a teletype writes it.
void write_tty(Machine& m, Regs& r) {
  m.video().write_tty(r.ax.l());
}

// 0Fh: the video state.
//   out AL  the mode
//       AH  the columns
//       BH  the active page
void get_mode(Machine& m, Regs& r) {
  const Video& v = m.video();
  r.ax.set_l(v.mode());
  r.ax.set_h(static_cast<uint8_t>(v.columns()));
  r.bx.set_h(v.active_page());
}

// 11h AL=30h: font information; the font itself is not in the machine's memory.
//   out CX     scan lines of the font
//       DL     rows less one
//       ES:BP  C000:0000
void font_information(Machine& m, Regs& r) {
  if (r.ax.l() != 0x30) return;
  r.cx = m.mem().read16(bda::at(kCharHeight));
  r.dx.set_l(static_cast<uint8_t>(m.video().rows() - 1));
  r.es = 0xC000;
  r.bp = 0;
}

// 12h BL=10h: adapter information: colour or mono, 256 KiB, the switches of a colour display.
//   out BH  1 for mono
//       BL  3 (256 KiB)
//       CX  the switch settings
void adapter_information(Machine& m, Regs& r) {
  if (r.bx.l() != 0x10) return;
  r.bx.set_h(m.video().mode() == 7 ? 1 : 0);
  r.bx.set_l(3);
  r.cx = 0x0009;
}

// 1Ah AL=00h: the display combination: VGA with a monochrome or colour display.
//   out AL  1Ah
//       BL  07h mono, 08h colour
//       BH  0, no second display
void display_combination(Machine& m, Regs& r) {
  if (r.ax.l() != 0x00) return;
  r.ax.set_l(0x1A);
  r.bx.set_l(m.video().mode() == 7 ? 0x07 : 0x08);
  r.bx.set_h(0x00);
}

constexpr auto kVideoFunctions = std::to_array<ServiceFunction<Machine>>({
    {0x00, set_mode},
    {0x01, set_cursor_shape},
    {0x02, set_cursor},
    {0x03, get_cursor},
    {0x05, set_active_page},
    {0x06, scroll_up},
    {0x07, scroll_down},
    {0x08, read_at_cursor},
    {0x09, write_with_attribute},
    {0x0A, write_character},
    {0x0E, write_tty},
    {0x0F, get_mode},
    {0x11, font_information},
    {0x12, adapter_information},
    {0x1A, display_combination},
});

}  // namespace

void install_video_services(Machine& m) {
  auto table = std::make_shared<ServiceTable>();
  table->claim_all(m, kVideoFunctions);
  m.install_service(0x10, [&m, table](Regs& r) {
    table->dispatch(r.ax.h(), r);
    if (m.video().take_changed()) m.note_activity();
  });
}

}  // namespace machine::bios
