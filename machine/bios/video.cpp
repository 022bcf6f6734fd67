#include "machine/bios/video.h"

#include <algorithm>
#include <cstring>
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
  set_layout(mono ? 7 : 3, rows);
  // The screen the programs start on is blank; the pages behind it are as the machine's memory
  // starts, and a mode set blanks them all.
  clear_memory(page_bytes());
  changed_ = false;
}

void Video::set_layout(uint8_t mode, int rows) {
  Memory& mem = m_.mem();
  const bool mono = mode == 7;
  const uint16_t cols = mode <= 1 ? 40 : 80;
  mem.write8(bda::at(bda::kVideoMode), mode);
  mem.write16(bda::at(bda::kVideoColumns), cols);
  mem.write8(bda::at(bda::kVideoRows), static_cast<uint8_t>(rows - 1));
  // The BIOS keeps pages on 2 KiB boundaries: 4096 bytes for 80 x 25, 8192 for 80 x 50.
  const auto bytes = static_cast<uint32_t>(cols * rows * 2);
  mem.write16(bda::at(bda::kVideoPageSize), static_cast<uint16_t>((bytes + 0x7FF) & ~0x7FFU));
  mem.write16(bda::at(kPageStart), 0);
  mem.write8(bda::at(bda::kActivePage), 0);
  for (uint16_t page = 0; page < 8; ++page) {
    mem.write16(bda::at(static_cast<uint16_t>(bda::kCursorPos + page * 2)), 0);
  }
  mem.write16(bda::at(bda::kCursorShape), mono ? kShapeMono : kShapeColour);
  mem.write16(bda::at(bda::kCrtcBase), mono ? 0x3B4 : 0x3D4);
  mem.write8(bda::at(kModeControl), mono ? 0x29 : (mode <= 1 ? 0x28 : 0x29));
  mem.write16(bda::at(kCharHeight), rows > 25 ? 8 : 16);
  mem.write8(bda::at(kVgaFlags), 0x11);
  // Equipment word bits 4-5: the initial video mode, 01b 40 columns, 10b 80 colour, 11b mono.
  const uint16_t video_bits = mono ? 0x30 : (cols == 40 ? 0x10 : 0x20);
  const uint16_t equipment = mem.read16(bda::at(bda::kEquipment));
  mem.write16(bda::at(bda::kEquipment), static_cast<uint16_t>((equipment & ~0x30U) | video_bits));
}

void Video::clear_memory(uint32_t bytes) {
  const uint16_t seg = segment();
  for (uint32_t off = 0; off < std::min(bytes, kVideoWindowBytes); off += 2) {
    m_.mem().write16(FarPtr{seg, static_cast<uint16_t>(off)}, kBlank);
  }
  changed_ = true;
}

uint8_t Video::mode() const {
  return m_.mem().read8(bda::at(bda::kVideoMode));
}
uint16_t Video::segment() const {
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
  return m_.mem().read8(bda::at(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2 + 1)));
}
int Video::cursor_column(uint8_t page) const {
  return m_.mem().read8(bda::at(static_cast<uint16_t>(bda::kCursorPos + (page & 7) * 2)));
}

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

bool Video::set_mode(uint8_t requested) {
  const auto mode_number = static_cast<uint8_t>(requested & 0x7F);
  if (!is_text_mode(mode_number)) return false;
  set_layout(mode_number, 25);
  if ((requested & 0x80) == 0) clear_memory(kVideoWindowBytes);
  changed_ = true;
  return true;
}

uint32_t Video::cell_offset(uint8_t page, int row, int column) const {
  return static_cast<uint32_t>((page & 7) * page_bytes() + (row * columns() + column) * 2);
}

void Video::put_cell(uint32_t offset, uint8_t ch, std::optional<uint8_t> attr) {
  if (offset + 1 >= kVideoWindowBytes) return;
  const FarPtr at{segment(), static_cast<uint16_t>(offset)};
  const uint8_t a = attr ? *attr : m_.mem().read8(at.plus(1));
  const auto cell = static_cast<uint16_t>((a << 8) | ch);
  if (m_.mem().read16(at) != cell) changed_ = true;
  m_.mem().write16(at, cell);
}

void Video::scroll(bool up, int lines, uint8_t attr, TextRect rect) {
  rect.bottom = std::min(rect.bottom, rows() - 1);
  rect.right = std::min(rect.right, columns() - 1);
  if (rect.top > rect.bottom || rect.left > rect.right) return;
  const int height = rect.bottom - rect.top + 1;
  if (lines <= 0 || lines > height) lines = height;
  const uint8_t page = active_page();
  const FarPtr base{segment(), 0};
  const auto row_bytes = static_cast<std::size_t>(rect.right - rect.left + 1) * 2;
  // The cells of rows of the rectangle, side by side in video memory: moved as one block.
  const auto cells_of = [&](int row, int count) -> std::optional<std::span<uint8_t>> {
    const uint32_t at = cell_offset(page, row, rect.left);
    const std::size_t bytes = row_bytes * static_cast<std::size_t>(count);
    if (at + bytes > kVideoWindowBytes) return std::nullopt;
    return m_.mem().span(base.plus(static_cast<uint16_t>(at)), bytes);
  };
  const auto move_cells = [&](std::span<uint8_t> from, std::span<uint8_t> to) {
    if (std::equal(from.begin(), from.end(), to.begin())) return;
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
  const int kept = height - lines;
  // Whole rows follow one another in memory: the rows that stay move in one go.
  const auto all = rect.left == 0 && rect.right == columns() - 1 && kept > 0
                       ? cells_of(rect.top, height)
                       : std::nullopt;
  if (all) {
    const std::size_t shift = row_bytes * static_cast<std::size_t>(lines);
    const std::size_t bytes = all->size() - shift;
    if (up) {
      move_cells(all->subspan(shift, bytes), all->first(bytes));
    } else {
      move_cells(all->first(bytes), all->subspan(shift, bytes));
    }
  } else if (up) {
    for (int r = rect.top; r + lines <= rect.bottom; ++r) copy_row(r + lines, r);
  } else {
    for (int r = rect.bottom; r - lines >= rect.top; --r) copy_row(r - lines, r);
  }
  if (up) {
    for (int r = rect.bottom - lines + 1; r <= rect.bottom; ++r) blank_row(r);
  } else {
    for (int r = rect.top; r < rect.top + lines; ++r) blank_row(r);
  }
}

void Video::write_repeated(uint8_t page, uint8_t ch, std::optional<uint8_t> attr, int count) {
  const int cells_on_page = columns() * rows();
  int index = cursor_row(page) * columns() + cursor_column(page);
  for (int i = 0; i < count && index < cells_on_page; ++i, ++index) {
    put_cell(cell_offset(page, 0, 0) + static_cast<uint32_t>(index * 2), ch, attr);
  }
}

uint16_t Video::read_at_cursor(uint8_t page) const {
  const auto off = cell_offset(page, cursor_row(page), cursor_column(page));
  if (off + 1 >= kVideoWindowBytes) return 0;
  return m_.mem().read16(FarPtr{segment(), static_cast<uint16_t>(off)});
}

void Video::write_tty(uint8_t ch) {
  const uint8_t page = active_page();
  int row = cursor_row(page);
  int col = cursor_column(page);
  switch (ch) {
    case 0x07:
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
      if (++col >= columns()) {
        col = 0;
        ++row;
      }
      break;
  }
  if (row >= rows()) {
    // The new bottom row takes the attribute of the cell the cursor is on, as the BIOS does.
    row = rows() - 1;
    set_cursor(page, row, col);
    const auto attr = static_cast<uint8_t>(read_at_cursor(page) >> 8);
    scroll(true, 1, attr, TextRect{0, 0, rows() - 1, columns() - 1});
  }
  set_cursor(page, row, col);
  if (take_changed()) m_.note_activity();
}

void install_video_services(Machine& m) {
  auto table = std::make_shared<ServiceTable>();
  Video& v = m.video();

  table->set(0x00, [&v](Regs& r) { v.set_mode(r.ax.l()); });
  table->set(0x01, [&v](Regs& r) { v.set_cursor_shape(r.cx); });
  table->set(0x02, [&v](Regs& r) { v.set_cursor(r.bx.h(), r.dx.h(), r.dx.l()); });
  table->set(0x03, [&v](Regs& r) {
    r.dx.set_h(static_cast<uint8_t>(v.cursor_row(r.bx.h())));
    r.dx.set_l(static_cast<uint8_t>(v.cursor_column(r.bx.h())));
    r.cx = v.cursor_shape();
  });
  // Only page 0 is shown; other pages are refused.
  table->set(0x05, [](Regs& /*r*/) {});
  const auto scroll = [&v](bool up) {
    return [&v, up](Regs& r) {
      v.scroll(up, r.ax.l(), r.bx.h(), TextRect{r.cx.h(), r.cx.l(), r.dx.h(), r.dx.l()});
    };
  };
  table->set(0x06, scroll(true));
  table->set(0x07, scroll(false));
  table->set(0x08, [&v](Regs& r) { r.ax = v.read_at_cursor(r.bx.h()); });
  table->set(0x09, [&v](Regs& r) { v.write_repeated(r.bx.h(), r.ax.l(), r.bx.l(), r.cx); });
  table->set(0x0A, [&v](Regs& r) { v.write_repeated(r.bx.h(), r.ax.l(), std::nullopt, r.cx); });
  table->set(0x0E, [&v](Regs& r) { v.write_tty(r.ax.l()); });
  table->set(0x0F, [&v](Regs& r) {
    r.ax.set_l(v.mode());
    r.ax.set_h(static_cast<uint8_t>(v.columns()));
    r.bx.set_h(v.active_page());
  });
  table->set(0x11, [&m, &v](Regs& r) {
    if (r.ax.l() != 0x30) return;
    // Font information: the font itself is not in the machine's memory.
    r.cx = m.mem().read16(bda::at(kCharHeight));
    r.dx.set_l(static_cast<uint8_t>(v.rows() - 1));
    r.es = 0xC000;
    r.bp = 0;
  });
  table->set(0x12, [&v](Regs& r) {
    if (r.bx.l() != 0x10) return;
    // Adapter information: colour or mono, 256 KiB, switch settings of a colour display.
    r.bx.set_h(v.mode() == 7 ? 1 : 0);
    r.bx.set_l(3);
    r.cx = 0x0009;
  });
  table->set(0x1A, [&v](Regs& r) {
    if (r.ax.l() != 0x00) return;
    r.ax.set_l(0x1A);
    r.bx.set_l(v.mode() == 7 ? 0x07 : 0x08);  // VGA with a monochrome or colour display
    r.bx.set_h(0x00);
  });

  m.install_service(0x10, [&m, &v, table](Regs& r) {
    table->dispatch(r.ax.h(), r);
    if (v.take_changed()) m.note_activity();
  });
}

}  // namespace machine::bios
