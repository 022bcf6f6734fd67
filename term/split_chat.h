#pragma once
// The split-screen chat: the sysop types in an upper framed window, the caller in a lower
// one, under a title bar, with a help bar between the windows and a clock below them. Both
// screens show the same layout. Only the sysop's Esc ends it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "caller/time_keeping.h"
#include "term/chat_settings.h"
#include "term/chat_window.h"

namespace runtime {
class ConsoleFacility;
}
namespace caller {
struct CallerRecord;
class RaConfig;
}  // namespace caller

namespace term {

class DoorInput;
class DoorOutput;
class LineEditor;

class SplitChatMode {
 public:
  static constexpr uint8_t kSysopWindow = 1;
  static constexpr uint8_t kCallerWindow = 2;
  static constexpr uint8_t kWindowRows = 8;
  static constexpr std::size_t kLineLimit = kChatWindowLineLimit;
  // Longest texts that keep their place: the top bar's title on the bar, a frame's name
  // with its brackets between the frame's corners.
  static constexpr std::size_t kTitleLimit = 77;
  static constexpr std::size_t kFrameNameLimit = 75;

  SplitChatMode(DoorInput& input, DoorOutput& output, const LineEditor& editor,
                runtime::ConsoleFacility& crt, caller::TimeKeeping& time, caller::RaConfig& ra,
                const caller::CallerRecord& caller, ChatSettings& chat);

  // Runs the chat to the sysop's Esc; returns at once when a chat is already running.
  void SplitChat();
  // What either side left unfinished still counts as said: at the chat's end, or when the
  // program ends inside the chat (a hang-up, the time, a signal, the sysop's keys).
  void FinishOpenLines();
  // Blanks the window's eight rows and starts it again at its top.
  void ClearChatWindow(uint8_t window);

  [[nodiscard]] const ChatWindow& Window(uint8_t window) const;
  [[nodiscard]] uint8_t CurrentWindow() const { return current_; }

 private:
  [[nodiscard]] ChatWindow& WindowRef(uint8_t window);
  void DrawLayout();
  void WriteFrameTitle(uint8_t row, const std::string& bracketed, std::size_t name_length);
  void ShowClock(bool first_pass);
  void WriteOnBottomBar(uint8_t column, std::string_view text);
  void CursorToTextPosition();
  // The next key the chat takes: 0 when it was consumed here, 0x1B for the sysop's Esc.
  uint8_t TakeKey();
  void HandleKey(ChatWindow& w, uint8_t k);

  DoorInput& input_;
  DoorOutput& output_;
  const LineEditor& editor_;
  runtime::ConsoleFacility& crt_;
  caller::TimeKeeping& time_;
  caller::RaConfig& ra_;
  const caller::CallerRecord& caller_;
  ChatSettings& chat_;

  std::array<ChatWindow, 2> windows_{};
  uint8_t current_ = kSysopWindow;
  caller::DateStamp last_shown_{};
};

}  // namespace term
