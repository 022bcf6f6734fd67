#pragma once
// The console all three programs write to and read from: a window on the text screen with a
// cursor relative to it, the current attribute, character output that wraps and scrolls,
// key reads one byte at a time, a millisecond delay, the speaker, and the Ctrl-Break rule.

#include <cstdint>
#include <string_view>

#include "machine/far_ptr.h"

namespace machine {
class Pc;
}

namespace runtime {

struct ConsoleWindow {
  uint8_t left = 1;  // screen columns and rows from 1
  uint8_t top = 1;
  uint8_t right = 80;
  uint8_t bottom = 25;
};

class ConsoleFacility {
 public:
  static constexpr int kBreakExitCode = 255;

  explicit ConsoleFacility(machine::Pc& m);

  [[nodiscard]] machine::Pc& machine() { return m_; }

  // Video mode, attribute from the cell under the cursor, whole-screen window, delay
  // calibration, and the Ctrl-Break hook with its exit step.
  void Start();

  // The full screen's size as the BIOS reports it.
  [[nodiscard]] uint8_t ScreenWidth() const;
  [[nodiscard]] uint8_t ScreenHeight() const;

  void SetWindow(int left, int top, int right, int bottom);
  [[nodiscard]] const ConsoleWindow& Window() const { return window_; }
  void GotoXY(int column, int row);
  [[nodiscard]] uint8_t WhereX() const;
  [[nodiscard]] uint8_t WhereY() const;

  [[nodiscard]] uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t attr) { attr_ = attr; }
  void TextColor(uint8_t foreground);
  void TextBackground(uint8_t background);

  void WriteChar(uint8_t c);
  void Write(std::string_view text);
  void WriteLine(std::string_view text = {});
  void ClearWindow();
  void ClearToEol();

  [[nodiscard]] bool KeyPressed();
  uint8_t ReadKey();

  void Delay(uint32_t ms);
  void Sound(uint32_t freq_hz);
  void NoSound();

  // Exchanges the break vector the facility took over with the one it found, around a
  // child program, so the child starts with the system's own handler.
  void SwapVectors();

  // Acts on a Ctrl-Break now rather than at the next key read or write: for a program that
  // cannot get to either (it waits for a caller who takes no output).
  void CheckBreak();

  // Video memory of the screen in use and the mode the facility found.
  [[nodiscard]] machine::FarPtr VideoMemory() const;
  [[nodiscard]] uint8_t VideoMode() const;

 private:
  void SetBreakVector(machine::FarPtr target);
  void PutCell(uint8_t c);
  void ScrollWindowUp(uint8_t lines);
  void SetCursor(uint8_t column0, uint8_t row0);
  [[nodiscard]] std::pair<uint8_t, uint8_t> Cursor() const;  // screen column, row from 0

  machine::Pc& m_;
  ConsoleWindow window_;
  uint8_t attr_ = 0x07;
  uint8_t pending_scan_ = 0;
  bool has_pending_scan_ = false;
  bool break_flag_ = false;
  machine::FarPtr break_previous_{};
  machine::FarPtr break_mine_{};
  bool vectors_swapped_ = false;
  uint32_t delay_rounds_per_ms_ = 1;
};

}  // namespace runtime
