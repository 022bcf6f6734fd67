// The split-screen chat as an ANSI caller sees it: the bytes the caller received, played
// through a real terminal emulator, give the local screen cell for cell.

#include <gtest/gtest.h>

#include <string>

#include "caller_terminal.h"
#include "machine/host/cp437.h"
#include "machine/scan_codes.h"
#include "testing/chat_rig.h"

namespace term {
namespace {

using machine::Micros;
using rig::CallerTerminal;
using rig::ChatRig;
using rig::Snapshot;
namespace key = machine::key;

// Differences between the two screens, one line each; an empty cell's colour is only its
// background, as no foreground shows on it.
std::string Differences(const Snapshot& local, const CallerTerminal& caller) {
  std::string out;
  for (int row = 1; row <= caller.Rows(); ++row) {
    for (int column = 1; column <= caller.Columns(); ++column) {
      const char32_t ch = machine::host::cp437::to_unicode(local.char_at(column, row));
      const uint8_t attr = local.attr_at(column, row);
      const CallerTerminal::Cell seen = caller.At(column, row);
      const bool blank = ch == U' ' || local.char_at(column, row) == 0;
      const bool same_char = blank ? seen.ch == U' ' : seen.ch == ch;
      const bool same_attr = blank ? (seen.attr & 0x70) == (attr & 0x70) : seen.attr == attr;
      if (same_char && same_attr) continue;
      out += "(" + std::to_string(column) + "," + std::to_string(row) + ") local " +
             std::to_string(local.char_at(column, row)) + "/" + std::to_string(attr) +
             " caller U+" + std::to_string(static_cast<uint32_t>(seen.ch)) + "/" +
             std::to_string(seen.attr) + "\n";
    }
  }
  return out;
}

// Also for a UTF-8 terminal: the frames, the bars and the dotted field show as the same
// characters.
TEST(SplitChatCallerScreen, EqualsTheLocalScreenForAnAnsiCaller) {
  using Charset = CallerTerminal::Charset;
  for (const auto& [emulation_kind, charset_kind] :
       {std::pair{caller::EmulationKind::Ansi, Charset::Cp437},
        {caller::EmulationKind::AnsiR, Charset::Cp437},
        {caller::EmulationKind::Ansi, Charset::Utf8}}) {
    // Copies, for the lambda below.
    const caller::EmulationKind emulation = emulation_kind;
    const Charset charset = charset_kind;
    ChatRig rig;
    rig.Snap()
        .CallerTypes("Hi there, Sysop!")
        .Sysop("Hello PAT")
        .SysopKey(key::kTab)
        .Sysop("how are you?\r")
        .CallerTypes("\tFine\x08\x08ne")
        .Caller("\x1b[A")
        .Pause(Micros{100'000})
        .CallerTypes(" thanks " + std::string(70, 'w') + " OK")
        .Sysop(
            "Good to hear it.\x19"
            "again\r\r\r\r\r\r\r")
        .Sysop("row 1 after the wrap round")
        .Snap()
        .CallerTypes("\r\x17new start")
        .Snap();
    rig.SysopEsc();
    ASSERT_EQ(rig.Run(emulation,
                      [&] {
                        rig.out.Settings().CallerCharset = charset == Charset::Utf8
                                                               ? caller::CharsetKind::Utf8
                                                               : caller::CharsetKind::Cp437;
                        // What the page left on both screens.
                        rig.out.CursorTo(34, 16);
                        rig.out.WriteLine("\x16\x01\x0fPaging Sysop");
                        rig.split_chat_mode.SplitChat();
                      }),
              0);
    ASSERT_EQ(rig.snaps.size(), 3u);
    for (const Snapshot& s : rig.snaps) {
      CallerTerminal caller(25, 80, charset);
      caller.Receive(s.sent);
      EXPECT_EQ(Differences(s, caller), "") << "emulation " << static_cast<int>(emulation)
                                            << (charset == Charset::Utf8 ? " UTF-8" : "");
      EXPECT_EQ(caller.Cursor(), std::make_pair(s.cursor_column, s.cursor_row));
    }
  }
}

}  // namespace
}  // namespace term

namespace term {
namespace {

using rig::CallerTerminal;
using rig::ChatRig;
using rig::Snapshot;

// Today's terminals send DEL (7Fh) for Backspace: it erases in the reason field and in the
// split chat alike, and the caller's screen stays the sysop's.
TEST(SplitChatCallerScreen, ACallersDelIsBackspaceOnBothScreens) {
  ChatRig rig;
  rig.CallerTypes("sysoq\x7fp")
      .Snap()
      .CallerTypes("\r")
      .CallerTypes("helo\x7f\x7fllo")
      .Sysop("hi")
      .CallerTypes(" xx\x7f\x7f\x7f\x7f!")
      .Snap();
  rig.SysopEsc();
  std::string reason;
  ASSERT_EQ(rig.Run(caller::EmulationKind::Ansi,
                    [&] {
                      rig.editor.EditorFillChar = 0xFA;  // as the reason prompt has it
                      reason = rig.editor.InputLine("", 40);
                      rig.editor.EditorFillChar = ' ';
                      rig.split_chat_mode.SplitChat();
                    }),
            0);
  EXPECT_EQ(reason, "sysop");
  ASSERT_EQ(rig.snaps.size(), 2u);
  EXPECT_EQ(rig.snaps[0].text(1, 1, 6), "sysop ");
  EXPECT_EQ(rig.snaps[1].text(14, 2, 8), "hell!  ");
  for (const Snapshot& s : rig.snaps) {
    CallerTerminal caller;
    caller.Receive(s.sent);
    EXPECT_EQ(Differences(s, caller), "");
    EXPECT_EQ(caller.Cursor(), std::make_pair(s.cursor_column, s.cursor_row));
  }
}

}  // namespace
}  // namespace term
