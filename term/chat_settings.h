#pragma once
// What the two chats share: whether one is running, and the door's fixed chat colours and
// wrap length.

#include <cstdint>
#include <functional>
#include <string_view>

namespace term {

struct ChatSettings {
  bool ChatActive = false;        // a chat of either kind is running
  uint8_t ChatStartAttr = 0x0F;   // the opening message
  uint8_t ChatEndAttr = 0x0F;     // the closing message
  uint8_t SysopChatAttr = 0x0E;   // text typed on the local keyboard
  uint8_t CallerChatAttr = 0x03;  // text received from the caller
  uint8_t ChatWrapColumn = 78;    // length at which a chat line wraps
  // Told of every finished line of a chat: the side that typed it (KeyFromLocal, the sysop,
  // or KeyFromPort, the caller) and its characters, trailing blanks left off.
  std::function<void(uint8_t side, std::string_view text)> ChatLineFinished;
};

// A row of chat came to its end (Enter, a wrap, a cleared window, the chat's end); an empty
// one is nobody's line.
inline void FinishChatLine(const ChatSettings& chat, uint8_t side, std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos || !chat.ChatLineFinished) return;
  chat.ChatLineFinished(side, text.substr(0, end + 1));
}

// Marks a chat as running for the lifetime of one chat, on every way out of it.
class ChatActiveScope {
 public:
  explicit ChatActiveScope(ChatSettings& chat) : chat_(chat) { chat_.ChatActive = true; }
  ~ChatActiveScope() { chat_.ChatActive = false; }
  ChatActiveScope(const ChatActiveScope&) = delete;
  ChatActiveScope& operator=(const ChatActiveScope&) = delete;

 private:
  ChatSettings& chat_;
};

}  // namespace term
