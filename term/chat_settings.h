#pragma once
// What the two chats share: whether one is running, and the door's fixed chat colours and
// wrap length.

#include <cstdint>

namespace term {

struct ChatSettings {
  bool ChatActive = false;        // a chat of either kind is running
  uint8_t ChatStartAttr = 0x0F;   // the opening message
  uint8_t ChatEndAttr = 0x0F;     // the closing message
  uint8_t SysopChatAttr = 0x0E;   // text typed on the local keyboard
  uint8_t CallerChatAttr = 0x03;  // text received from the caller
  uint8_t ChatWrapColumn = 78;    // length at which a chat line wraps
};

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
