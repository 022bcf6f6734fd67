#pragma once
// One run of !CHIRP: plays the page sound script named on the command line once, for batch
// files and the DOS prompt, and ends with exit code 0 (255 after Ctrl-Break).

#include <string>
#include <string_view>

#include "chirp/con_output.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"

namespace machine {
class Pc;
}

namespace chirp {

inline constexpr std::string_view kUsage = "Usage: !CHIRP <filename>";

class Chirp {
 public:
  explicit Chirp(machine::Pc& m);

  // The whole run at the machine's program boundary; the result is the exit code.
  int Run();
  void Main();

 private:
  // The name is not empty and the file opens for reading; it is closed again at once.
  [[nodiscard]] bool ScriptExists(std::string_view name);

  machine::Pc& m_;
  runtime::ConsoleFacility crt_;
  runtime::DosCalls dos_;
  ConOutput con_;
  std::string ScriptName;
};

// "Error: NAME does not exist!", the name upper-cased a-z only.
[[nodiscard]] std::string MissingScriptMessage(std::string_view name);

}  // namespace chirp
