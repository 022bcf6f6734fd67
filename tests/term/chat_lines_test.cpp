// Both chats tell of every finished line, with the side that typed it: Enter, a wrap, a
// cleared window and the chat's end finish a line; an erased one is nobody's; codes a side
// typed are not what it said.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/chat_rig.h"

namespace term {
namespace {

using rig::ChatRig;
using Said = std::vector<std::pair<uint8_t, std::string>>;

constexpr uint8_t kSysop = KeyFromLocal;
constexpr uint8_t kCaller = KeyFromPort;

TEST(ChatLines, SplitChat) {
  ChatRig rig;
  Said said;
  rig.chat.ChatLineFinished = [&](uint8_t side, std::string_view text) {
    said.emplace_back(side, std::string(text));
  };
  rig.CallerTypes("hello\r")
      .Sysop("hi there  \r")
      .Sysop("\r")  // an empty line is nobody's
      .Sysop("half\x17")
      .CallerTypes(std::string(70, 'a') + " " + std::string(10, 'b'))
      .CallerTypes("oops\x19")
      .CallerTypes("tail")
      .Sysop("last");
  rig.SysopEsc();
  ASSERT_EQ(rig.Run(caller::EmulationKind::Ansi, [&] { rig.split_chat_mode.SplitChat(); }), 0);
  EXPECT_EQ(said, (Said{{kCaller, "hello"},
                        {kSysop, "hi there"},
                        {kSysop, "half"},
                        {kCaller, std::string(70, 'a')},
                        {kSysop, "last"},
                        {kCaller, "tail"}}));
}

TEST(ChatLines, LineChatSharesRowsButNotLines) {
  ChatRig rig;
  Said said;
  rig.chat.ChatLineFinished = [&](uint8_t side, std::string_view text) {
    said.emplace_back(side, std::string(text));
  };
  rig.Sysop("hi ")
      .CallerTypes("yo")
      .Sysop("there\r")
      .CallerTypes("\x16\x01\x0eok\r")  // a colour code the caller typed
      .CallerTypes(std::string(40, 'x') + " " + std::string(37, 'y') + "zz");
  rig.SysopEsc();
  ASSERT_EQ(rig.Run(caller::EmulationKind::Ansi, [&] { rig.line_chat_mode.LineChat(); }), 0);
  EXPECT_EQ(said, (Said{{kSysop, "hi there"},
                        {kCaller, "yo"},
                        {kCaller, "ok"},
                        {kCaller, std::string(40, 'x')},
                        {kCaller, std::string(37, 'y') + "zz"}}));
}

}  // namespace
}  // namespace term
