#pragma once
// The chat log: each call that reaches a chat leaves one UTF-8 text file in the sysop's
// folder, readable by its owner alone, with a header (date, node, user, alias, the page's
// reason) and every finished line of either side as "HH:MM:SS sysop: text". A log that cannot
// be written never disturbs the chat: the sysop is told once, and the call goes on.

#include <functional>
#include <string>

#include "machine/door_status.h"
#include "machine/host/host_files.h"

namespace machine::host {

class ChatLog final : public DoorStatusWatcher {
 public:
  // report is given one line, the first time the log cannot be created or written.
  ChatLog(std::string folder, std::function<void(const std::string&)> report);

  void door_status_changed(const DoorStatus& status, DoorEvent event) override;

  // The file of this call's chat; empty until the call reaches one.
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  void Start(const DoorStatus& status);
  void Append(const std::string& utf8);
  void Fail(const std::string& what, int error);

  std::string folder_;
  std::function<void(const std::string&)> report_;
  UniqueFd file_;
  std::string path_;
  bool started_ = false;
  bool failed_ = false;
};

// The door's code page 437 text as the log holds it: UTF-8, with the code page's own glyph
// for each control byte, so a log shown in a terminal never carries a control code.
[[nodiscard]] std::string chat_log_text(std::string_view cp437);

}  // namespace machine::host
