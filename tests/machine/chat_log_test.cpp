// The chat log: one owner-only UTF-8 file per call that reaches a chat, its header and each
// finished line; a log that cannot be written is told once and nothing else changes.

#include "machine/host/chat_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace machine::host {
namespace {

class ChatLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status_.node = 3;
    status_.user_name = "Ann Lee";
    status_.alias = "Annie";
    status_.page_reason = "Need a hand";
    status_.at.year = 1996;
    status_.at.month = 2;
    status_.at.day = 3;
    status_.at.hour = 10;
    status_.at.minute = 0;
    status_.at.second = 5;
  }

  void phase(ChatLog& log, DoorPhase p) {
    status_.phase = p;
    log.door_status_changed(status_, DoorEvent::Changed);
  }
  void line(ChatLog& log, ChatSide side, const std::string& text, int second) {
    status_.chat_side = side;
    status_.chat_line = text;
    status_.at.second = second;
    log.door_status_changed(status_, DoorEvent::ChatLine);
  }
  // Read as binary, so the comparison sees the bytes exactly as they were written.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder_)) {
      names.push_back(e.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  rig::TempFolder temp_{"natterby-chatlog"};
  std::filesystem::path folder_ = temp_.path();
  DoorStatus status_;
  std::vector<std::string> reports_;
};

TEST_F(ChatLogTest, OneFilePerCallThatReachesAChat) {
  ChatLog log(folder_.string(), [&](const std::string& r) { reports_.push_back(r); });
  phase(log, DoorPhase::ReasonPrompt);
  phase(log, DoorPhase::Paging);
  EXPECT_TRUE(files().empty());  // no chat yet, no file
  // The first chat phase creates the file, named after this status: 1996-02-03 10:00:05 on node 3
  // gives chat-19960203-100005-node3.txt.
  phase(log, DoorPhase::SplitChat);
  // Byte 0x82 is é and 0xC4 a line piece. The escape byte becomes an arrow, so the [2J after it
  // stays plain text and can't clear the screen of whoever prints the log.
  line(log, ChatSide::Caller, "caf\x82 \xC4\xC4 \x01\x1b[2J", 9);
  line(log, ChatSide::Sysop, "hi", 12);
  phase(log, DoorPhase::Ending);

  ASSERT_EQ(files(), std::vector<std::string>{"chat-19960203-100005-node3.txt"});
  EXPECT_EQ(log.path(), (folder_ / "chat-19960203-100005-node3.txt").string());
  // Code page 437 as UTF-8; a control byte as its glyph, never as itself.
  EXPECT_EQ(read(log.path()),
            "Chat on node 3, 1996-02-03 10:00:05\n"
            "User:   Ann Lee\n"
            "Alias:  Annie\n"
            "Reason: Need a hand\n"
            "\n"
            "10:00:09 caller: café ── ☺←[2J\n"
            "10:00:12 sysop: hi\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_TRUE(reports_.empty());

  // Another call on the node in the same second keeps the first call's file.
  status_.at.second = 5;
  ChatLog again(folder_.string(), [&](const std::string& r) { reports_.push_back(r); });
  // A line chat opens a file just as a split chat does. The name is taken, so -2 is added; it
  // sorts first because '-' comes before '.'.
  phase(again, DoorPhase::LineChat);
  EXPECT_EQ(files(), (std::vector<std::string>{"chat-19960203-100005-node3-2.txt",
                                               "chat-19960203-100005-node3.txt"}));
  // A chat straight from /AUTO has no reason.
  status_.page_reason.clear();
  ChatLog third(folder_.string(), [&](const std::string& r) { reports_.push_back(r); });
  phase(third, DoorPhase::SplitChat);
  // The heading stays when the reason is empty, with no space after the colon, and the blank line
  // still closes the header.
  EXPECT_NE(read(third.path()).find("Alias:  Annie\nReason:\n\n"), std::string::npos);
}

TEST_F(ChatLogTest, AFolderThatCannotTakeTheLogIsToldOnce) {
  // This folder is never made, so creating the file fails inside it; the log does not make the
  // folder itself.
  const std::string missing = (folder_ / "nowhere").string();
  ChatLog log(missing, [&](const std::string& r) { reports_.push_back(r); });
  phase(log, DoorPhase::SplitChat);
  // Lines after the failure are dropped without another report, so the count below stays at one.
  line(log, ChatSide::Caller, "hello", 9);
  line(log, ChatSide::Sysop, "hi", 10);
  ASSERT_EQ(reports_.size(), 1U);
  EXPECT_EQ(reports_[0], "NATTERBY_CHAT_LOG: cannot create " + missing +
                             "/chat-19960203-100005-node3.txt: No such file or directory; the "
                             "chat goes on without a log");
}

}  // namespace
}  // namespace machine::host
