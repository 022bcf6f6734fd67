// Frames, titled windows and the window stack.

#include <algorithm>

#include "machine/pc.h"
#include "pagedeck/toolkit.h"

namespace pagedeck {

// Draws frame and title, saves the screen and window in the next slot, then makes the inside of
// the frame the current window. There are three slots; a fourth nested window makes at() throw
// before the depth changes. Each call needs its own CloseWindow, last opened first closed.
void Toolkit::OpenTitledWindow(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t title_fore,
                               uint8_t title_back, uint8_t frame_fore, uint8_t frame_back,
                               std::string_view title) {
  // The corners are screen coordinates, but WriteAt counts from the current window, so the window
  // must be the whole screen first.
  crt_.SetWindow(1, 1, kScreenCols, kScreenRows);
  SetFore(frame_fore);
  SetBack(frame_back);
  // Columns 17 to 62 leave 62 - 17 - 1 = 44 between the corners.
  const auto inner = static_cast<uint8_t>(x2 - x1 - 1);
  WriteAt(x1, y1,
          static_cast<char>(kFrameTopLeft) + RepeatChar(inner, kFrameHorizontal) +
              static_cast<char>(kFrameTopRight));
  // A column off the screen is ignored by the console, so such a title follows the border.
  SetFore(title_fore);
  SetBack(title_back);
  WriteAt(TitleColumn(x1, x2, title), y1, title);
  SetFore(frame_fore);
  SetBack(frame_back);
  WriteAt(x1, y2, RepeatChar(static_cast<uint8_t>(x2 - x1), kFrameHorizontal));
  const std::string side(1, static_cast<char>(kFrameVertical));
  for (int y = y1 + 1; y <= y2 - 1; ++y) {
    WriteAt(x1, y, side);
    WriteAt(x2, y, side);
  }
  WriteAt(x1, y2, std::string(1, static_cast<char>(kFrameBottomLeft)));
  WriteAt(x2, y2, std::string(1, static_cast<char>(kFrameBottomRight)));

  // The copy is taken before the shadow, so closing leaves the frame without it.
  Slot& slot = slots_.at(depth_);
  ++depth_;
  // This is the whole-screen window set above, not the one the caller had, so closing goes back to
  // the whole screen.
  slot.window = crt_.Window();
  const auto page = crt_.machine().mem().span(crt_.VideoMemory(), kPageBytes);
  std::copy(page.begin(), page.end(), slot.page.begin());

  DropShadow(x1, y1, x2, y2);
  // Writing and scrolling now stay off the frame: a window of 17, 11 to 62, 15 gets the inside 18,
  // 12 to 61, 14.
  crt_.SetWindow(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
}

// Puts back the screen as it was saved with the frame already drawn, so a caller that wants the
// frame gone keeps a copy of its own, as PlaybackWindow does. With no window open it does nothing.
void Toolkit::CloseWindow() {
  if (depth_ == 0) return;
  const Slot& slot = slots_.at(depth_ - 1U);
  auto page = crt_.machine().mem().span(crt_.VideoMemory(), kPageBytes);
  std::copy(slot.page.begin(), slot.page.end(), page.begin());
  crt_.SetWindow(slot.window.left, slot.window.top, slot.window.right, slot.window.bottom);
  --depth_;
}

void Toolkit::DrawFrame(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fore,
                        uint8_t back) {
  SetFore(fore);
  SetBack(back);
  // The border covers x1 to x2 - 1, so the corners are written last: the left ones replace its
  // first character and the right ones fill column x2.
  const std::string border = RepeatChar(static_cast<uint8_t>(x2 - x1), kFrameHorizontal);
  WriteAt(x1, y1, border);
  WriteAt(x1, y2, border);
  const std::string side(1, static_cast<char>(kFrameVertical));
  for (int y = y1 + 1; y <= y2 - 1; ++y) {
    WriteAt(x1, y, side);
    WriteAt(x2, y, side);
  }
  WriteAt(x1, y1, std::string(1, static_cast<char>(kFrameTopLeft)));
  WriteAt(x2, y1, std::string(1, static_cast<char>(kFrameTopRight)));
  WriteAt(x1, y2, std::string(1, static_cast<char>(kFrameBottomLeft)));
  WriteAt(x2, y2, std::string(1, static_cast<char>(kFrameBottomRight)));
}

// Call this with the whole screen as the window: DrawFrame places text relative to the window,
// while DropShadow takes screen coordinates. Nothing is saved, so there is no matching close.
void Toolkit::FramedBox(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2, uint8_t fore,
                        uint8_t back) {
  DrawFrame(x1, y1, x2, y2, fore, back);
  DropShadow(x1, y1, x2, y2);
}

}  // namespace pagedeck
