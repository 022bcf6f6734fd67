#pragma once
// Direct access to text video memory: where it is and how large the screen is, runs of cells
// and strings written in place (no cursor move, no scrolling), whole-screen copies on the
// heap, and the cursor shape put back when the program ends.

#include <cstdint>
#include <string_view>

#include "machine/far_ptr.h"

namespace runtime {

class ConsoleFacility;
class Utilities;

struct SavedScreen {
  machine::FarPtr copy{};  // heap block of ScreenBytes bytes between save and restore
  uint8_t cursor_column = 1;
  uint8_t cursor_row = 1;
  uint8_t attribute = 0x07;
};

class Screen {
 public:
  Screen(ConsoleFacility& crt, Utilities& util);

  void ScreenInit();

  void FillCells(uint8_t column, uint8_t row, uint8_t character, uint16_t count);
  void WriteAt(uint8_t column, uint8_t row, std::string_view text);
  void SaveScreen(SavedScreen& saved);
  void RestoreScreen(SavedScreen& saved);

  [[nodiscard]] uint16_t VideoSeg() const { return video_seg_; }
  [[nodiscard]] machine::FarPtr VideoMemory() const { return {video_seg_, 0}; }
  [[nodiscard]] uint8_t ScreenCols() const { return cols_; }
  [[nodiscard]] uint8_t ScreenRows() const { return rows_; }
  [[nodiscard]] uint16_t ScreenBytes() const { return bytes_; }
  [[nodiscard]] uint16_t SavedCursorShape() const { return cursor_shape_; }

 private:
  void PutCell(uint32_t cell, uint8_t character);

  ConsoleFacility& crt_;
  Utilities& util_;
  uint16_t video_seg_ = 0xB800;
  uint8_t cols_ = 80;
  uint8_t rows_ = 25;
  uint16_t bytes_ = 4000;
  uint16_t cursor_shape_ = 0x0607;
};

}  // namespace runtime
