#pragma once
// Everything the door shows its caller. Texts are in the door's text form: characters with
// embedded AVATAR codes for attributes, cursor moves and repeats. PutChar reads that form a
// byte at a time — a code may arrive split over any number of calls — carries each code out
// on the local console when the caller is local or the sysop watches, and sends the caller
// what the caller's emulation needs through the port layer. Colours travel only when the
// caller's terminal does not already have them.

#include <cstdint>
#include <string>
#include <string_view>

#include "caller/terminal_settings.h"
#include "term/code_reader.h"
#include "term/screen_dump.h"

namespace runtime {
class ConsoleFacility;
class DosCalls;
class Screen;
}  // namespace runtime
namespace comm {
class CallerPort;
class PortLayer;
}  // namespace comm

namespace term {

class DoorOutput {
 public:
  DoorOutput(runtime::ConsoleFacility& crt, runtime::Screen& screen, runtime::DosCalls& dos,
             comm::PortLayer& port, comm::CallerPort& caller_port,
             caller::TerminalSettings& settings);

  void PutChar(uint8_t b);
  void WriteText(std::string_view text);
  void WriteLine(std::string_view text);

  void ClearScreen();
  void ClearToEol();
  void CursorTo(uint8_t column, uint8_t row);
  void CursorUp(uint8_t count);
  void CursorDown(uint8_t count);
  void CursorLeft(uint8_t count);
  void CursorRight(uint8_t count);
  void RepeatText(std::string_view pattern, uint8_t count);
  // The sequence from LastSentAttr to the current attribute; LastSentAttr follows.
  [[nodiscard]] std::string AttrSequence();

  void DrawBox(uint8_t left, uint8_t top, uint8_t width, uint8_t height, uint8_t frame_set,
               uint8_t attribute, bool fill);
  // Columns left..right of rows top..bottom, with the cursor and attribute, to the file.
  // A file that cannot be written leaves the dump missing or short.
  void ScreenDump(std::string_view file_name, uint8_t left, uint8_t top, uint8_t right,
                  uint8_t bottom);
  // The rectangle as the local screen holds it now, with the cursor and attribute.
  [[nodiscard]] ScreenBlock SaveBlock(uint8_t left, uint8_t top, uint8_t right,
                                      uint8_t bottom) const;
  // Puts a saved block back on both screens as its dump would, except that every cell's byte
  // is a character, never a code: the local screen gets the saved cells themselves, and the
  // caller a blank for a byte that would act as a control on a terminal.
  void RestoreBlock(const ScreenBlock& block);

  [[nodiscard]] caller::TerminalSettings& Settings() { return settings_; }
  uint8_t LastSentAttr = 0;

  // The code being collected, for checks of the code state.
  [[nodiscard]] bool InCode() const { return codes_.InCode(); }
  [[nodiscard]] const CodeReader& Codes() const { return codes_; }

 private:
  [[nodiscard]] bool LocalSide() const { return settings_.LocalDisplay || settings_.LocalMode; }
  [[nodiscard]] bool CallerSide() const { return !settings_.LocalMode; }
  [[nodiscard]] bool Ansi() const {
    return settings_.Emulation == caller::EmulationKind::Ansi ||
           settings_.Emulation == caller::EmulationKind::AnsiR;
  }
  [[nodiscard]] bool Avatar() const { return settings_.Emulation == caller::EmulationKind::Avatar; }
  void Send(std::string_view bytes);
  // A character for the caller, after the colour sequence it needs.
  void SendChar(uint8_t b);
  // PutChar for the characters that text starts with (at least one), up to the next code or
  // the carrier's next test; gives how many it took.
  std::size_t PutChars(std::string_view text);
  void CheckCarrier();
  void PutCodeByte(uint8_t b);
  void CarryOutCode(const std::string& code);
  void SendCursorTo(uint8_t column, uint8_t row);
  void MoveLocal(int columns, int rows);
  // A relative move: the local cursor stops at the window edge, the caller gets the count.
  void CursorMove(int dx, int dy, char ansi_final, char avatar_code, uint8_t count);

  runtime::ConsoleFacility& crt_;
  runtime::Screen& screen_;
  runtime::DosCalls& dos_;
  comm::PortLayer& port_;
  comm::CallerPort& caller_port_;
  caller::TerminalSettings& settings_;

  uint8_t carrier_counter_ = 0;
  CodeReader codes_;
  // Repeats being written out; a repeat inside a repeated pattern is dropped.
  int repeat_depth_ = 0;
};

}  // namespace term
