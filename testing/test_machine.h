#pragma once
// A machine for tests: virtual clock, scripted keyboard, recorded speaker, optional scripted
// lines, DOS's execs and deletes recorded in the trace; and helpers to look at its screen.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "machine/host/recording_speaker.h"
#include "machine/host/scripted_console.h"
#include "machine/machine.h"

namespace machine::rig {

// 3 February 1996, 10:00:00.
MachineConfig default_test_config();

class TestMachine {
 public:
  // What opens a line the BBS hands over (host link function 08h); none takes one.
  using HandedLineOpener = std::function<std::unique_ptr<LineDevice>(const LineHandoffRequest&)>;

  explicit TestMachine(MachineConfig config = default_test_config(),
                       std::array<std::unique_ptr<LineDevice>, 4> lines = {},
                       HandedLineOpener open_handed_line = {});

  [[nodiscard]] Machine& m() { return *machine_; }
  [[nodiscard]] host::ScriptedConsole& console() { return *console_; }
  [[nodiscard]] host::RecordingSpeaker& speaker() { return *speaker_; }

  // Keys at machine times (from start-up).
  void key_at(Micros at, uint16_t code) { console_->add_key(at, code); }
  void type_at(Micros at, std::string_view text);
  void break_at(Micros at) { console_->add_break(at); }

  // Runs program at the machine's program boundary and gives the exit code.
  int run(const std::function<void()>& program) { return machine_->run(program); }

  // The screen, columns and rows counted from 1.
  [[nodiscard]] uint8_t char_at(int column, int row) const;
  [[nodiscard]] uint8_t attr_at(int column, int row) const;
  [[nodiscard]] std::string row_text(int row) const;  // trailing blanks dropped
  [[nodiscard]] std::string screen_text() const;      // rows joined with '\n'

 private:
  host::ScriptedConsole* console_;
  host::RecordingSpeaker* speaker_;
  std::unique_ptr<Machine> machine_;
};

}  // namespace machine::rig
