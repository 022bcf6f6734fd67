#pragma once
// Display files: text in the door's text form shown to the caller, with 0x15 commands that
// insert the caller's data, wait, ask for keys, show or skip the rest of a line, jump and
// call within the file, show further files, queue keys, test or delete files and run
// programs. While MorePrompt is set each screenful ends in a "More" prompt. Text appended to
// an executable is shown from the end of the executable's image.

#include <cstdint>
#include <memory>
#include <random>
#include <string_view>

namespace runtime {
class ConsoleFacility;
class DosCalls;
class Screen;
class Utilities;
}  // namespace runtime
namespace caller {
struct RunState;
class TimeKeeping;
}  // namespace caller
namespace comm {
class PortLayer;
}

namespace term {

class DoorInput;
class DoorOutput;
class LineEditor;

class DisplayFile {
 public:
  // The block one display works through, taken from the program's heap.
  static constexpr uint16_t kBlockBytes = 4096;

  // What a display works with: the modules it calls, and the run state it reads when it
  // needs it (the caller's fields, the page length, the random seed that start-up sets).
  struct Context {
    runtime::ConsoleFacility& crt;
    runtime::Screen& screen;
    runtime::DosCalls& dos;
    runtime::Utilities& util;
    comm::PortLayer& port;
    DoorOutput& out;
    DoorInput& in;
    LineEditor& editor;
    const caller::RunState& run;
    caller::TimeKeeping& time;
  };

  DisplayFile(runtime::ConsoleFacility& crt, runtime::Screen& screen, runtime::DosCalls& dos,
              runtime::Utilities& util, comm::PortLayer& port, DoorOutput& out, DoorInput& in,
              LineEditor& editor, const caller::RunState& run, caller::TimeKeeping& time);

  // Returns when the file is done, when the display is stopped, or after an error line.
  void ShowDisplayFile(std::string_view name, int16_t selector);

  // Discards the caller's waiting bytes, the keyboard buffer and PendingInput.
  void FlushInput();

  // From the first six bytes as an executable header; 0 when the file cannot be opened or
  // is shorter than a header.
  [[nodiscard]] int32_t ExeImageSize(std::string_view name);
  [[nodiscard]] bool HasAppendedText(std::string_view name);

  // One byte of s (not empty) chosen with equal chances, by the program's random generator.
  [[nodiscard]] char RandomByte(std::string_view s);

  // Keeps its value from one display to the next.
  bool MorePrompt = false;

 private:
  Context with_;
  // Made at the first random pick: its 5000-byte state is not written in a run that never
  // picks.
  std::unique_ptr<std::mt19937> random_;
};

}  // namespace term
