#pragma once
// The two chats on a test machine, wired as the door wires them: a remote caller on a
// FOSSIL-driven COM1 whose line is scripted and recorded, the sysop on the scripted
// keyboard, and a CONFIG.RA in a drive of its own.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caller/ra_config.h"
#include "machine/host/scripted_line.h"
#include "machine/scan_codes.h"
#include "testing/modules_rig.h"
#include "testing/test_machine.h"

namespace term::rig {

// Both screens at one moment of a chat: the local screen's cells and cursor, and every byte
// the caller received so far.
struct Snapshot {
  std::vector<uint8_t> cells;
  int columns = 80;
  int rows = 25;
  int cursor_column = 1;  // from 1
  int cursor_row = 1;
  std::string sent;

  [[nodiscard]] uint8_t char_at(int column, int row) const { return cells.at(Cell(column, row)); }
  [[nodiscard]] uint8_t attr_at(int column, int row) const {
    return cells.at(Cell(column, row) + 1);
  }
  // The row's characters from column first to last.
  [[nodiscard]] std::string text(int row, int first = 1, int last = 80) const {
    std::string s;
    for (int c = first; c <= last; ++c) s += static_cast<char>(char_at(c, row));
    return s;
  }
  [[nodiscard]] std::size_t Cell(int column, int row) const {
    return static_cast<std::size_t>(((row - 1) * columns + (column - 1)) * 2);
  }
};

struct ChatRigOptions {
  int hour = 10;
  int minute = 0;
  int second = 1;  // DOS time is counted in clock ticks: a whole second reads one second early
  int rows = 25;
  std::string title = "Ten chars!";
  std::string sysop = "Chris Sysop";
  std::string alias = "PAT MCGEE";
  bool write_config = true;
  // A folder of the caller's for drive C:, which it keeps (a fuzz target's, for all its
  // inputs: making and removing a folder costs more than a short chat); none, a folder of the
  // rig's own.
  std::filesystem::path folder;
};

// Drive C:'s folder, made before the machine that maps it and removed after it.
class ChatFolder {
 protected:
  explicit ChatFolder(const std::filesystem::path& borrowed) {
    if (borrowed.empty()) own_.emplace("natterby-chat");
    path_ = own_ ? own_->path() : borrowed;
  }
  [[nodiscard]] const std::filesystem::path& folder() const { return path_; }

 private:
  std::optional<door::rig::TempFolder> own_;
  std::filesystem::path path_;
};

// A CONFIG.RA in folder with the title and the sysop's name, the rest of its size zeros.
inline void WriteChatConfig(const std::filesystem::path& folder, std::string_view title,
                            std::string_view sysop_name, std::size_t size = 6331) {
  std::string bytes(size, '\0');
  bytes[caller::RaConfig::kTitleOffset] = static_cast<char>(title.size());
  bytes.replace(caller::RaConfig::kTitleOffset + 1, title.size(), title);
  bytes[caller::RaConfig::kSysopNameOffset] = static_cast<char>(sysop_name.size());
  bytes.replace(caller::RaConfig::kSysopNameOffset + 1, sysop_name.size(), sysop_name);
  std::ofstream(folder / "CONFIG.RA", std::ios::binary) << bytes;
}

class ChatRig : private ChatFolder, public door::rig::ModulesRig {
 public:
  static constexpr uint8_t kSnapScan = 0x43;  // F9

  explicit ChatRig(const ChatRigOptions& o = {})
      : ChatFolder(o.folder), ModulesRig(Config(o, folder()), 1) {
    if (o.write_config) WriteConfig(o.title, o.sysop);
    run.caller.ComPort = 1;
    run.caller.Baud = 19200;
    run.caller.Alias = o.alias;
  }

  machine::host::ScriptedLine& line() { return *line_; }
  [[nodiscard]] std::string Sent() const { return line_->sent_text(); }

  // Each of these is one moment of the script, 10 ms after the one before.
  ChatRig& Sysop(std::string_view text) {
    for (const char c : text) t_.type_at(Next(), std::string_view(&c, 1));
    return *this;
  }
  ChatRig& SysopKey(uint16_t key_word) {
    t_.key_at(Next(), key_word);
    return *this;
  }
  ChatRig& SysopEsc() { return SysopKey(machine::key::kEsc); }
  // The bytes arrive together, as one packet from the caller's terminal.
  ChatRig& Caller(std::string_view bytes) {
    line_->add_bytes(Next(), bytes);
    return *this;
  }
  ChatRig& CallerTypes(std::string_view text) {
    for (const char c : text) line_->add_bytes(Next(), std::string_view(&c, 1));
    return *this;
  }
  // Both screens are taken at this moment of the script (a hot key nobody else uses).
  ChatRig& Snap() { return SysopKey(machine::key::extended(kSnapScan)); }
  ChatRig& Pause(machine::Micros gap) {
    at_ += gap;
    return *this;
  }
  // The script's last moment so far.
  [[nodiscard]] machine::Micros ScriptTime() const { return at_; }

  // Starts the modules as the door does, with the caller on COM1 in the given emulation,
  // then runs body; gives the exit code.
  int Run(caller::EmulationKind emulation, const std::function<void()>& body) {
    return t_.run([&] {
      crt.Start();
      screen.ScreenInit();
      port.PortInit();
      in.PendingInput.clear();
      time.ReadClock();
      time.SetDeadline(3 * 3600);
      run.terminal.LocalMode = false;
      caller_port.OpenCallerPort(run.caller);
      run.terminal.Emulation = emulation;
      crt.SetTextAttr(0x07);
      out.LastSentAttr = 0x07;
      line_->clear_records();
      in.AddHotKey(kSnapScan, [this] { snaps.push_back(TakeSnapshot()); });
      body();
    });
  }

  [[nodiscard]] Snapshot TakeSnapshot() {
    const machine::VideoView view = t_.m().video_view();
    return Snapshot{{view.cells.begin(), view.cells.end()},
                    view.columns,
                    view.rows,
                    view.cursor_column + 1,
                    view.cursor_row + 1,
                    Sent()};
  }
  std::vector<Snapshot> snaps;

  [[nodiscard]] const std::filesystem::path& Root() const { return folder(); }
  void WriteConfig(std::string_view title, std::string_view sysop_name, std::size_t size = 6331) {
    WriteChatConfig(Root(), title, sysop_name, size);
  }

 private:
  static machine::MachineConfig Config(const ChatRigOptions& o, const std::filesystem::path& root) {
    machine::MachineConfig c = machine::rig::default_test_config();
    c.virtual_start->hour = o.hour;
    c.virtual_start->minute = o.minute;
    c.virtual_start->second = o.second;
    c.rows = o.rows;
    c.fossil_resident = true;
    c.drives[2] = root.string();
    c.start_directory = root.string();
    c.environment.push_back("RA=C:\\");
    return c;
  }
  machine::Micros Next() {
    at_ += machine::Micros{10'000};
    return at_;
  }

  machine::Micros at_{3'000'000};  // after the chat's first screen has gone out at 19200 bps
};

}  // namespace term::rig
