#pragma once
// The video BIOS: the text mode, the BIOS data area's video fields, the cursor, and the text
// pages at B800:0000 (colour) or B000:0000 (monochrome).

#include <cstdint>

#include "machine/far_ptr.h"
#include "machine/host/console_backend.h"

namespace machine {
class Machine;
}

namespace machine::bios {

class Video {
 public:
  explicit Video(Machine& m);

  [[nodiscard]] FarPtr video_memory() const;
  [[nodiscard]] int columns() const;
  [[nodiscard]] int rows() const;
  [[nodiscard]] host::VideoView view() const;
  // Teletype output at the cursor, as DOS writes to CON: BEL, BS, CR and LF act; scrolls.
  void write_tty(uint8_t ch);

 private:
  Machine& m_;
};

// int 10h.
void install_video_services(Machine& m);

}  // namespace machine::bios
