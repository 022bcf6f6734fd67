#include "machine/bios/video.h"

#include "machine/bios_data_area.h"
#include "machine/machine.h"

namespace machine::bios {

Video::Video(Machine& m) : m_(m) {
  Memory& mem = m_.mem();
  const bool mono = m_.config().adapter == VideoAdapter::Monochrome;
  mem.write8(bda::at(bda::kVideoMode), mono ? 7 : 3);
  mem.write16(bda::at(bda::kVideoColumns), 80);
  mem.write8(bda::at(bda::kVideoRows), static_cast<uint8_t>(m_.config().rows - 1));
  mem.write16(bda::at(bda::kCursorShape), mono ? 0x0B0C : 0x0607);
}

FarPtr Video::video_memory() const {
  const bool mono = m_.mem().read8(bda::at(bda::kVideoMode)) == 7;
  return FarPtr{mono ? memmap::kMonoVideoSeg : memmap::kColourVideoSeg, 0};
}
int Video::columns() const { return m_.mem().read16(bda::at(bda::kVideoColumns)); }
int Video::rows() const { return m_.mem().read8(bda::at(bda::kVideoRows)) + 1; }

host::VideoView Video::view() const {
  host::VideoView v;
  const auto cols = columns();
  const auto rws = rows();
  v.cells = m_.mem().span(video_memory(), static_cast<std::size_t>(cols * rws * 2));
  v.columns = cols;
  v.rows = rws;
  const uint16_t pos = m_.mem().read16(bda::at(bda::kCursorPos));
  v.cursor_column = pos & 0xFF;
  v.cursor_row = pos >> 8;
  v.cursor_shape = m_.mem().read16(bda::at(bda::kCursorShape));
  v.monochrome = m_.mem().read8(bda::at(bda::kVideoMode)) == 7;
  return v;
}

void Video::write_tty(uint8_t /*ch*/) {}

void install_video_services(Machine& /*m*/) {}

}  // namespace machine::bios
