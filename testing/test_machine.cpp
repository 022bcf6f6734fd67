/*
 * Builds a Machine on a scripted console and a recording speaker, and reads its screen back for
 * tests. The constructor hands both devices over to the machine but keeps plain pointers to them,
 * through which keys are scripted later. The screen helpers take a new video view at each call and
 * count columns and rows from 1.
 */
#include "testing/test_machine.h"

#include "machine/bios/video.h"
#include "machine/host/signal_watcher.h"
#include "machine/scan_codes.h"

namespace machine::rig {

MachineConfig default_test_config() {
  MachineConfig config;
  CivilTime start;
  start.year = 1996;
  start.month = 2;
  start.day = 3;
  start.hour = 10;
  start.weekday = 6;
  config.virtual_start = start;
  // Drive C: alone, on every host: the tests name any other drive they use.
  for (std::size_t i = 0; i < config.drives.size(); ++i) {
    if (i != 2) config.drives.at(i).clear();
  }
  return config;
}

TestMachine::TestMachine(MachineConfig config, std::array<std::unique_ptr<LineDevice>, 4> lines,
                         HandedLineOpener open_handed_line) {
  auto console = std::make_unique<host::ScriptedConsole>();
  auto speaker = std::make_unique<host::RecordingSpeaker>();
  // The plain pointers are taken before the moves below, which leave both unique_ptrs null.
  console_ = console.get();
  speaker_ = speaker.get();
  HostBackends host;
  host.console = std::move(console);
  host.speaker = std::move(speaker);
  host.lines = std::move(lines);
  host.open_handed_line = std::move(open_handed_line);
  machine_ = std::make_unique<Machine>(std::move(config), std::move(host));
  machine_->trace().dos_actions_enabled = true;
}

void TestMachine::type_at(Micros at, std::string_view text) {
  // The characters all get the same time; the cast keeps codes above 127 from turning negative
  // where char is signed.
  for (const char c : text) console_->add_key(at, key::for_char(static_cast<uint8_t>(c)));
}

uint8_t TestMachine::char_at(int column, int row) const {
  const auto view = machine_->video_view();
  // A cell is two bytes, character then attribute: at 80 columns, column 3 of row 2 is at (80 + 2)
  // * 2 = 164 and its attribute at 165.
  return view.cells[static_cast<std::size_t>(((row - 1) * view.columns + (column - 1)) * 2)];
}

uint8_t TestMachine::attr_at(int column, int row) const {
  const auto view = machine_->video_view();
  return view.cells[static_cast<std::size_t>(((row - 1) * view.columns + (column - 1)) * 2 + 1)];
}

std::string TestMachine::row_text(int row) const {
  const auto view = machine_->video_view();
  std::string s;
  for (int c = 1; c <= view.columns; ++c) s.push_back(static_cast<char>(char_at(c, row)));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

std::string TestMachine::screen_text() const {
  const auto view = machine_->video_view();
  std::string s;
  for (int r = 1; r <= view.rows; ++r) {
    if (r > 1) s.push_back('\n');
    s += row_text(r);
  }
  return s;
}

}  // namespace machine::rig
