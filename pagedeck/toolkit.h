#pragma once
// PAGEDECK's window toolkit: framed windows that keep a copy of the screen on a small stack,
// plain frames, drop shadows, a glint that sweeps once across a box, colour setters, the
// shared full-screen copy and cursor hiding. Text goes through the console facility; copies,
// shadows and the glint work on video memory directly.
//
// Video memory is that of the adapter in use (B000h in mode 7, else B800h), so the copies
// and shadows stay right on a monochrome display; there the glint is skipped, as its colours
// mean nothing and the colour adapter's retrace never comes.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "machine/far_ptr.h"
#include "runtime/console_facility.h"

namespace pagedeck {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;
inline constexpr std::size_t kScreenBytes = kScreenCols * kScreenRows * 2;  // 4000
inline constexpr std::size_t kPageBytes = 4096;                             // a window slot's copy

inline constexpr uint8_t kFrameTopLeft = 0xD5;
inline constexpr uint8_t kFrameTopRight = 0xB8;
inline constexpr uint8_t kFrameBottomLeft = 0xD4;
inline constexpr uint8_t kFrameBottomRight = 0xBE;
inline constexpr uint8_t kFrameHorizontal = 0xCD;
inline constexpr uint8_t kFrameVertical = 0xB3;

using ScreenCopy = std::array<uint8_t, kScreenBytes>;

[[nodiscard]] std::string RepeatChar(uint8_t n, uint8_t character);
// Where a title stands on a top border: right-aligned, its length rounded up to even.
[[nodiscard]] uint8_t TitleColumn(uint8_t x1, uint8_t x2, std::string_view title);

class Toolkit {
 public:
  static constexpr std::size_t kSlots = 3;

  explicit Toolkit(runtime::ConsoleFacility& crt);

  void OpenTitledWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t title_fore,
                        uint8_t title_back, uint8_t frame_fore, uint8_t frame_back,
                        std::string_view title);
  void CloseWindow();
  void DrawFrame(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fore, uint8_t back);
  void FramedBox(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fore, uint8_t back);
  void DropShadow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
  void GlintSweep(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t add);

  void SetFore(uint8_t colour) { crt_.TextColor(colour); }
  void SetBack(uint8_t colour) { crt_.TextBackground(colour); }
  void HighlightColours() {
    SetFore(1);
    SetBack(7);
  }
  void NormalColours() {
    SetFore(3);
    SetBack(0);
  }

  void StoreScreen() { CopyScreenTo(shared_copy_); }
  void LoadScreen() { CopyScreenFrom(shared_copy_); }
  void CopyScreenTo(ScreenCopy& copy);
  void CopyScreenFrom(const ScreenCopy& copy);

  void HideCursor();
  void RestoreCursor();

  [[nodiscard]] uint8_t Depth() const { return depth_; }
  // What the glint does between lighting its cells and putting them back; by default it waits
  // for the start of the next vertical retrace.
  void SetGlintFrameWait(std::function<void()> wait) { glint_frame_wait_ = std::move(wait); }
  [[nodiscard]] runtime::ConsoleFacility& Crt() { return crt_; }

 private:
  struct Slot {
    runtime::ConsoleWindow window;
    std::array<uint8_t, kPageBytes> page{};
  };

  [[nodiscard]] machine::FarPtr CellAttr(int column, int row) const;
  [[nodiscard]] bool MonochromeDisplay() const;
  void WriteAt(int column, int row, std::string_view text);
  void WaitForRetrace();

  runtime::ConsoleFacility& crt_;
  uint8_t depth_ = 0;
  std::array<Slot, kSlots> slots_{};
  ScreenCopy shared_copy_{};
  uint16_t cursor_shape_ = 0;
  std::function<void()> glint_frame_wait_;
};

}  // namespace pagedeck
