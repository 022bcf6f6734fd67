#pragma once
// !CHIRP's messages: written through DOS to the device CON, opened by name, so they reach
// the screen even when the program's standard output goes elsewhere.

#include <cstdint>
#include <string_view>

namespace runtime {
class DosCalls;
}

namespace chirp {

class ConOutput {
 public:
  explicit ConOutput(runtime::DosCalls& dos) : dos_(dos) {}

  // Opens CON for output; a DOS failure is a run-time error of its code.
  void Open();
  // The text and CR LF; a failed write is a run-time error of its code.
  void WriteLine(std::string_view text);

 private:
  runtime::DosCalls& dos_;
  // Left open for the rest of the run: DOS closes a program's handles when it ends.
  uint16_t handle_ = 0;
};

}  // namespace chirp
