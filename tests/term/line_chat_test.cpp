// The line chat: both sides on shared lines, each in its colour, the wrap before the right
// margin, the cursor keys of either side, and the sysop's Esc.

#include "term/line_chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/scan_codes.h"
#include "testing/chat_rig.h"

namespace term {
namespace {

using rig::ChatRig;
namespace key = machine::key;

const std::string kOpening = "\r\nSysop at your services!\r\n";
const std::string kClosing = "\r\nSysop exit chat.  Please resume!\r\n";

// What an ASCII caller receives between the two messages.
std::string Typing(ChatRig& rig) {
  const std::string sent = rig.Sent();
  EXPECT_EQ(sent.substr(0, kOpening.size()), kOpening);
  EXPECT_GE(sent.size(), kOpening.size() + kClosing.size());
  EXPECT_EQ(sent.substr(sent.size() - kClosing.size()), kClosing);
  return sent.substr(kOpening.size(), sent.size() - kOpening.size() - kClosing.size());
}

std::string Erase(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\b \b";
  return s;
}

TEST(LineChat, WrapBeforeTheNextKey) {
  struct Case {
    const char* name;
    std::string typed;  // then the key x
    std::string echo;   // what the caller receives for it all
  };
  const std::vector<Case> cases{
      {"unfinished word moves", "hello world " + std::string(66, 'w'),
       "hello world " + std::string(66, 'w') + Erase(66) + "\r\n" + std::string(66, 'w') + "x"},
      {"no space: the 78th moves", std::string(78, 'n'),
       std::string(78, 'n') + Erase(1) + "\r\nnx"},
      {"ends in a space: only the line end", std::string(77, 's') + " ",
       std::string(77, 's') + " \r\nx"},
      {"a short line does not wrap", "hello", "hellox"},
  };
  for (const Case& c : cases) {
    ChatRig rig;
    rig.Sysop(c.typed).Sysop("x").SysopEsc();
    EXPECT_EQ(rig.Run(caller::EmulationKind::Ascii, [&] { rig.line_chat_mode.LineChat(); }), 0)
        << c.name;
    EXPECT_EQ(Typing(rig), c.echo) << c.name;
  }
}

TEST(LineChat, WrappedWordShowsAtTheStartOfTheNextRow) {
  ChatRig rig;
  const std::string word(66, 'w');
  rig.Sysop("hello world " + word).Sysop("x").SysopKey(key::kF1).SysopEsc();
  std::string row3, row4;
  rig.Run(caller::EmulationKind::Ascii, [&] {
    rig.in.AddHotKey(key::kScanF1, [&] {
      row3 = rig.t().row_text(3);
      row4 = rig.t().row_text(4);
    });
    rig.line_chat_mode.LineChat();
  });
  EXPECT_EQ(row3, "hello world");
  EXPECT_EQ(row4, word + "x");
}

TEST(LineChat, KeysThatWriteNothingOrThemselves) {
  struct Case {
    const char* name;
    std::function<void(ChatRig&)> keys;
    std::string echo;
  };
  const std::vector<Case> cases{
      {"F7 without a hot key is written as 00 41",
       [](ChatRig& r) { r.SysopKey(key::extended(0x41)); }, std::string("\x00\x41", 2)},
      {"backspace on an empty line", [](ChatRig& r) { r.SysopKey(key::kBackspace); }, ""},
      {"backspace after a letter", [](ChatRig& r) { r.Sysop("ab").SysopKey(key::kBackspace); },
       "ab\b \b"},
      {"enter", [](ChatRig& r) { r.Sysop("a\r"); }, "a\r\n"},
      {"the caller's unknown sequence is written as it came",
       [](ChatRig& r) { r.Caller("\x1b[Z"); }, "\x1b[Z"},
      {"the caller's Esc ends nothing", [](ChatRig& r) { r.Caller("\x1b[A").CallerTypes("q"); },
       "q"},
  };
  for (const Case& c : cases) {
    ChatRig rig;
    c.keys(rig);
    rig.SysopEsc();
    EXPECT_EQ(rig.Run(caller::EmulationKind::Ascii, [&] { rig.line_chat_mode.LineChat(); }), 0)
        << c.name;
    EXPECT_EQ(Typing(rig), c.echo) << c.name;
  }
}

// Cursor keys from both sides move the cursor on both screens, the line stays as it is.
TEST(LineChat, CursorKeysFromEitherSide) {
  struct Case {
    const char* name;
    std::function<void(ChatRig&)> key;
    std::string ansi;  // what an ANSI caller receives for the key
    int column, row;   // the local cursor afterwards, from column 6 of row 3
  };
  const std::vector<Case> cases{
      {"caller's up", [](ChatRig& r) { r.Caller("\x1b[A"); }, "\x1b[1A", 6, 2},
      {"caller's home", [](ChatRig& r) { r.Caller("\x1b[H"); }, "\x1b[250D", 1, 3},
      {"caller's end", [](ChatRig& r) { r.Caller("\x1b[K"); }, "\x1b[250C", 80, 3},
      {"sysop's left", [](ChatRig& r) { r.SysopKey(key::kLeft); }, "\x1b[1D", 5, 3},
      {"sysop's down", [](ChatRig& r) { r.SysopKey(key::kDown); }, "\x1b[1B", 6, 4},
  };
  for (const Case& c : cases) {
    ChatRig rig;
    rig.Sysop("hello");
    c.key(rig);
    rig.SysopKey(key::kF1).SysopEsc();
    int column = 0, row = 0;
    std::string sent_for_key;
    std::size_t before = 0;
    rig.Run(caller::EmulationKind::Ansi, [&] {
      rig.in.AddHotKey(key::kScanF1, [&] {
        column = rig.crt.WhereX();
        row = rig.crt.WhereY();
        sent_for_key = rig.Sent().substr(before);
      });
      rig.in.IdleProc = [&] {
        // The moment "hello" is out, before the key.
        if (before == 0 && rig.t().row_text(3) == "hello") before = rig.Sent().size();
      };
      rig.line_chat_mode.LineChat();
    });
    EXPECT_EQ(column, c.column) << c.name;
    EXPECT_EQ(row, c.row) << c.name;
    EXPECT_EQ(sent_for_key, c.ansi) << c.name;
  }
}

// Attribute sequences reach an ANSI caller only in front of the first character after each
// change of the typing side.
TEST(LineChat, ColourChangesOnlyWithTheSide) {
  ChatRig rig;
  rig.Sysop("ab").CallerTypes("cd").Sysop("e").SysopEsc();
  rig.Run(caller::EmulationKind::Ansi, [&] { rig.line_chat_mode.LineChat(); });
  EXPECT_NE(rig.Sent().find("\x1b[33mab\x1b[0;36mcd\x1b[1;33me"), std::string::npos) << rig.Sent();
}

TEST(LineChat, SysopEscEndsWithTheClosingMessageAndThePreviousAttribute) {
  ChatRig rig;
  rig.Sysop("hi").SysopEsc();
  rig.Run(caller::EmulationKind::Ansi, [&] {
    rig.crt.SetTextAttr(0x1E);
    rig.line_chat_mode.LineChat();
    EXPECT_EQ(rig.crt.TextAttr(), 0x1E);
    EXPECT_FALSE(rig.chat.ChatActive);
  });
  EXPECT_EQ(rig.t().row_text(2), "Sysop at your services!");
  EXPECT_EQ(rig.t().attr_at(1, 2), 0x0F);
  EXPECT_EQ(rig.t().row_text(3), "hi");
  EXPECT_EQ(rig.t().attr_at(1, 3), 0x0E);
  EXPECT_EQ(rig.t().row_text(4), "Sysop exit chat.  Please resume!");
  EXPECT_EQ(rig.t().attr_at(1, 4), 0x0F);
}

// A chat asked for while one runs (a hot key inside the chat) returns at once.
TEST(Chats, NoSecondChatWhileOneRuns) {
  for (const bool split : {false, true}) {
    ChatRig rig;
    rig.Sysop("a").SysopKey(key::kF1).Sysop("b").SysopEsc();
    std::size_t sent_before = 0, sent_after = 0;
    rig.Run(caller::EmulationKind::Ansi, [&] {
      rig.in.AddHotKey(key::kScanF1, [&] {
        sent_before = rig.Sent().size();
        rig.line_chat_mode.LineChat();
        rig.split_chat_mode.SplitChat();
        sent_after = rig.Sent().size();
        EXPECT_TRUE(rig.chat.ChatActive);
      });
      if (split) {
        rig.split_chat_mode.SplitChat();
      } else {
        rig.line_chat_mode.LineChat();
      }
    });
    EXPECT_EQ(sent_after, sent_before) << (split ? "split" : "line");
    EXPECT_FALSE(rig.chat.ChatActive);
  }
}

}  // namespace
}  // namespace term
