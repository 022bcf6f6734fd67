// The caller's screen, seen by an independent terminal emulator: every byte an ANSI caller
// receives goes into libvterm, whose screen must match the local video memory cell by cell.

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <string_view>
#include <vector>

#include "door_io_fixture.h"
#include "machine/host/cp437.h"
#include "machine/scan_codes.h"

namespace term {
namespace {

using machine::Micros;
using rig::CallerOn;
using rig::DoorIo;
namespace cp437 = machine::host::cp437;

// Plays one long session of output, line editing and a replayed screen dump through the door's
// I/O, then checks that an ANSI caller ends up with the same screen as the sysop. The session runs
// to its end first; only then are the bytes sent to the caller fed to a libvterm terminal. Each of
// its cells is read back as a character and an attribute, put into PC colour order and compared
// with the local video memory. Positions count from 1 on both sides, while libvterm counts from 0.
struct Cell {
  char32_t character = U' ';
  uint8_t attr = 0x07;
};

// A caller's ANSI terminal with a code page 437 font. libvterm clears as a VT100 does,
// leaving the cursor where it was: the door must home it.
class CallerTerminal {
 public:
  // UTF-8 input is switched on because Feed turns the high code page 437 bytes into UTF-8. The
  // screen must be reset before its first use.
  CallerTerminal(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  // The screen belongs to the terminal and goes with it, so only vt_ is freed.
  ~CallerTerminal() { vterm_free(vt_); }
  CallerTerminal(const CallerTerminal&) = delete;
  CallerTerminal& operator=(const CallerTerminal&) = delete;

  // Escape sequences are gathered whole and passed on unchanged, and other high bytes become
  // UTF-8. A sequence still open at the end is dropped, not kept for the next call, so the whole
  // stream has to come in one call.
  void Feed(std::string_view bytes) {
    std::string in;
    std::string sequence;
    for (const char ch : bytes) {
      const auto b = static_cast<uint8_t>(ch);
      if (!sequence.empty()) {
        sequence += ch;
        // The "[" after ESC is itself in the range of final bytes, so the length test keeps it
        // from ending the sequence. In ESC [ 1 m, "[" makes the length 2 and "m" ends it at 4.
        if (sequence.size() > 2 && b >= 0x40 && b <= 0x7E) {
          in += sequence;
          sequence.clear();
        }
      } else if (b == 0x1B) {
        sequence = "\x1b";
      } else if (b < 0x80) {
        in += ch;
      } else {
        cp437::append_utf8(in, cp437::to_unicode(b));
      }
    }
    vterm_input_write(vt_, in.data(), in.size());
  }

  [[nodiscard]] Cell At(int column, int row) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    Cell cell;
    // libvterm gives 0 for a cell never written, which counts as a space here; the comparison
    // treats a local 0 the same way.
    cell.character = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    // A colour that isn't indexed is the terminal's default, taken as 7 on 0 like the PC's 0x07.
    const int fg = VTERM_COLOR_IS_INDEXED(&c.fg) ? (c.fg.indexed.idx & 7) : 7;
    const int bg = VTERM_COLOR_IS_INDEXED(&c.bg) ? (c.bg.indexed.idx & 7) : 0;
    // The byte has the PC's layout but still ANSI colour numbers, so it must go through AnsiToPc
    // before it is compared.
    cell.attr = static_cast<uint8_t>(fg | (c.attrs.bold ? 0x08 : 0) | (bg << 4) |
                                     (c.attrs.blink ? 0x80 : 0));
    return cell;
  }

  [[nodiscard]] VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// libvterm's colour indices are ANSI colour numbers, which order red and blue the other way
// round from the PC's.
uint8_t AnsiToPc(uint8_t attr) {
  // Only the two colour fields are mapped; bright and blink stay where they are. For example 0x4B,
  // bright ANSI 3 on 4, becomes 0x1E, bright PC 6 on 1.
  const auto pc = [](int ansi) {
    static constexpr int kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsiToPc[ansi & 7];
  };
  return static_cast<uint8_t>(pc(attr & 7) | (attr & 0x08) | (pc((attr >> 4) & 7) << 4) |
                              (attr & 0x80));
}

TEST(CallerScreen, AnsiCallerSeesTheLocalScreen) {
  // The keys are set down before the run because InputLine, inside it, reads them: text, editing
  // keys, and the Enter that ends the field.
  DoorIo io(CallerOn::FossilLine);
  io.t().type_at(Micros{100'000}, "hello");
  io.t().key_at(Micros{110'000}, machine::key::kHome);
  io.t().type_at(Micros{120'000}, "Xy");
  io.t().key_at(Micros{130'000}, machine::key::kDel);
  io.t().key_at(Micros{140'000}, machine::key::kEnd);
  io.t().key_at(Micros{150'000}, machine::key::kBackspace);
  io.t().type_at(Micros{160'000}, "\r");
  io.Run(caller::EmulationKind::Ansi, [&] {
    DoorOutput& out = io.out;
    io.crt.SetTextAttr(0x17);
    out.ClearScreen();
    out.WriteLine(
        "\x16\x01\x0eHello \x16\x01\x1f"
        "world\x16\x02!\x16\x01\x07 back to plain");
    out.WriteText("\x16\x01\x70 reverse \x16\x01\x8c blink \x16\x01\x0c red \x16\x01\x09 blue");
    out.WriteLine("\x16\x01\x03 \x80\x9b\xe1\xfe\xb0\xdb");
    out.CursorTo(10, 5);
    // A run-length code: character C4h, 14h (20) times. The next line repeats a pattern of three
    // characters five times.
    out.WriteText("\x16\x01\x0a\x19\xc4\x14");
    out.WriteText(std::string("\x16\x19\x03\xb0\xb1\xb2\x05", 7));
    out.RepeatText("ab", 3);
    out.CursorTo(1, 7);
    out.WriteText("line seven\x16\x01\x4f");
    out.ClearToEol();
    out.CursorTo(40, 12);
    out.CursorUp(2);
    out.WriteText("U");
    out.CursorDown(3);
    out.WriteText("D");
    out.CursorLeft(5);
    out.WriteText("L");
    out.CursorRight(4);
    out.WriteText(
        "R\x16\x03u\x16\x04\x16\x04"
        "d\x16\x05\x16\x05l\x16\x06r");
    out.CursorTo(3, 12);
    // Moves far beyond the edges, here 200 columns left from column 3, must stop at the same cell
    // on both screens.
    out.CursorLeft(200);
    out.WriteText("<");
    out.CursorUp(250);
    out.WriteText("^");
    out.CursorTo(78, 9);
    out.CursorRight(250);
    out.WriteText("\x16\x01\x06>");
    out.DrawBox(1, 14, 80, 6, 4, 0x01, false);
    out.DrawBox(5, 15, 20, 3, 1, 0x1E, true);
    out.DrawBox(30, 15, 10, 4, 2, 0x2F, false);
    out.DrawBox(45, 15, 10, 3, 3, 0x47, true);
    out.CursorTo(47, 16);
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \x5e escape.
    out.WriteText(
        "\x16\x01\x5e"
        "box");
    out.CursorTo(60, 16);
    io.crt.SetTextAttr(0x07);
    (void)io.editor.InputLine("", 10);

    // A rectangle dumped, the screen cleared, the dump replayed on both sides.
    const std::string file = "C:\\tmp\\CS" + std::to_string(getpid() % 100000) + ".TMP";
    out.ScreenDump(file, 28, 14, 56, 18);
    io.crt.SetTextAttr(0x07);
    out.CursorTo(1, 21);
    out.WriteText(
        "\x16\x01\x1b"
        "after the dump");
    out.CursorTo(28, 14);
    // Black on black wipes the colours as well as the characters, so what stands in the rectangle
    // afterwards comes from the replay. Columns 28 to 56 make the 29 spaces.
    io.crt.SetTextAttr(0x00);
    for (int row = 14; row <= 18; ++row) {
      out.CursorTo(28, static_cast<uint8_t>(row));
      out.RepeatText(" ", 29);
    }
    const runtime::DosResult h = io.dos.Open(file, 0);
    ASSERT_TRUE(h.ok());
    std::vector<uint8_t> dump(4096);
    const runtime::DosResult got = io.dos.Read(h.value, dump);
    io.dos.Close(h.value);
    io.dos.Delete(file);
    // Only the bytes read are replayed, not the whole buffer. The dump has to fit in that one read
    // of 4096 bytes.
    out.WriteText(std::string(dump.begin(), dump.begin() + got.value));
    out.CursorTo(1, 23);
    out.WriteText(
        "\x16\x01\x07"
        "end");
  });

  CallerTerminal caller(25, 80);
  caller.Feed(io.Sent());
  int mismatches = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Cell seen = caller.At(col, row);
      const uint8_t local_char = io.t().char_at(col, row);
      const char32_t local = local_char == 0 ? U' ' : cp437::to_unicode(local_char);
      const uint8_t local_attr = io.t().attr_at(col, row);
      const uint8_t caller_attr = AnsiToPc(seen.attr);
      // On a blank only the background shows.
      const bool blank = local == U' ';
      // A space hides its foreground, so 0x1F and 0x17 count as equal there: both give 0x10 under
      // the mask.
      const uint8_t mask = blank ? 0x70 : 0xFF;
      if (seen.character != local || (caller_attr & mask) != (local_attr & mask)) {
        // Only the first ten differing cells are printed, but all are counted for the check after
        // the loop.
        if (++mismatches <= 10) {
          ADD_FAILURE() << "cell (" << col << ", " << row << "): local "
                        << static_cast<uint32_t>(local) << "/" << std::hex << int{local_attr}
                        << ", caller " << std::dec << static_cast<uint32_t>(seen.character) << "/"
                        << std::hex << int{caller_attr};
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  const VTermPos cursor = caller.Cursor();
  // "end" was written from column 1 of row 23, which leaves the cursor in column 4.
  EXPECT_EQ(cursor.col + 1, 4);
  EXPECT_EQ(cursor.row + 1, 23);
  EXPECT_EQ(io.t().row_text(23), "end");
  // Two equally blank screens would also match, so this shows that the replay really brought the
  // box's text back to row 16.
  EXPECT_NE(io.t().row_text(16).find("box"), std::string::npos);
}

}  // namespace
}  // namespace term
