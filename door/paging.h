#pragma once
// What the caller comes for: the reason prompt, then the page sound with its progress bar
// until someone answers.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "machine/door_status.h"
#include "sound/sound_script.h"

namespace machine {
class Pc;
}
namespace runtime {
class ConsoleFacility;
class DosCalls;
class Utilities;
}  // namespace runtime
namespace term {
class DoorInput;
class DoorOutput;
class LineEditor;
}  // namespace term

namespace door {

class Paging {
 public:
  static constexpr int kBarCells = 18;

  Paging(machine::Pc& m, runtime::ConsoleFacility& crt, runtime::DosCalls& dos,
         runtime::Utilities& util, term::DoorOutput& out, term::DoorInput& in,
         term::LineEditor& editor);

  // How the sysop's answer starts a chat, and how an unanswered page ends the door.
  void SetChats(std::function<void()> line_chat, std::function<void()> split_chat) {
    line_chat_ = std::move(line_chat);
    split_chat_ = std::move(split_chat);
  }
  void SetEndDoor(std::function<void()> end_door) { end_door_ = std::move(end_door); }
  // Told when the page starts, with its reason, and when it ends, with how.
  void SetPageEvents(std::function<void(const std::string&)> started,
                     std::function<void(machine::PageOutcome)> ended) {
    page_started_ = std::move(started);
    page_ended_ = std::move(ended);
  }

  // The reason prompt; pages when a reason is given.
  void ReasonPrompt(const std::string& script_path);
  void PageSysop(const std::string& path);

  [[nodiscard]] const std::string& Reason() const { return reason_; }

 private:
  void WaitForEnter();
  // One step of the built-in page sound, for a door started without a script.
  void PlayBuiltInStep();
  [[nodiscard]] uint8_t SecondsField();

  machine::Pc& m_;
  runtime::ConsoleFacility& crt_;
  runtime::DosCalls& dos_;
  runtime::Utilities& util_;
  term::DoorOutput& out_;
  term::DoorInput& in_;
  term::LineEditor& editor_;
  std::function<void()> line_chat_;
  std::function<void()> split_chat_;
  std::function<void()> end_door_;
  std::function<void(const std::string&)> page_started_;
  std::function<void(machine::PageOutcome)> page_ended_;
  std::string reason_;
  // The script opened by a page stays open until the program ends.
  std::optional<sound::SoundScript> script_;
};

}  // namespace door
