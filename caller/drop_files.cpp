#include "caller/drop_files.h"

#include <array>

#include "caller/caller_record.h"
#include "caller/run_state.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "console/console_facility.h"
#include "console/dos_calls.h"
#include "console/text_file.h"
#include "console/utilities.h"
#include "machine/machine.h"

namespace caller {
namespace {

using console::DosTextFile;
using console::NumberOrZero;

constexpr std::size_t kWorkingLimit = 255;
constexpr std::size_t kPathLimit = 79;

int32_t text_number_or(std::string_view text, int32_t fallback) {
  return console::ValNumber(text).value_or(fallback);
}

// An emulation number as a drop file gives it: its low 8 bits are kept, whatever they name.
term::EmulationKind emulation_numbered(int32_t number) {
  return static_cast<term::EmulationKind>(static_cast<uint8_t>(number));
}

std::string joined_name(const std::string& first, const std::string& last) {
  return CutField(last == "NLN" ? first : first + " " + last);
}

// A fixed-width field of the binary record: up to its width or a zero byte, trailing
// blanks dropped, but never the first character.
std::string trim_field(const std::array<uint8_t, 128>& record, std::size_t offset,
                       std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < width && record.at(offset + i) != 0; ++i) {
    s.push_back(static_cast<char>(record.at(offset + i)));
  }
  while (s.size() > 1 && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

DropFiles::DropFiles(console::DosCalls& dos, console::Utilities& util,
                     console::ConsoleFacility& crt, RunState& run, TimeKeeping& time)
    : dos_(dos), util_(util), crt_(crt), run_(run), record_(run.caller), time_(time) {}

void DropFiles::Fail(std::string_view path) {
  crt_.SetTextAttr(12);
  crt_.WriteLine("Unable to open " + std::string(path) + "!");
  time_.RunExitHook();
  dos_.machine().halt(kMissingExitCode);
}

void DropFiles::OpenOrFail(DosTextFile& file, std::string_view path) {
  const std::string_view cut = path.substr(0, kPathLimit);
  if (cut.empty() || file.Open(cut) != 0) Fail(cut);
}

int32_t DropFiles::WordNumber(DosTextFile& file) {
  if (file.Eof()) return 0;
  const auto value = console::ValNumber(file.ReadWord());
  if (!value) file.SetFailed();
  return value.value_or(0);
}

std::string DropFiles::Text(DosTextFile& file) {
  return file.ReadLine(kFieldLimit);
}
std::string DropFiles::WorkingText(DosTextFile& file) {
  return file.ReadLine(kWorkingLimit);
}

void DropFiles::SetMinutes(int32_t minutes) {
  record_.TimeLeftMins = minutes;
  record_.TimeLeftSecs = static_cast<int32_t>(static_cast<uint32_t>(minutes) * 60U);
}

void DropFiles::ReadDoorSys(std::string_view path) {
  DosTextFile f(dos_);
  OpenOrFail(f, path);
  const std::string port_line = Text(f);
  // "COM2:" gives 2: the characters from the fourth up to, not including, the last.
  const std::string port_text =
      port_line.size() > 4 ? port_line.substr(3, port_line.size() - 4) : "";
  record_.ComPort = static_cast<int16_t>(NumberOrZero(port_text));
  run_.terminal.LocalMode = record_.ComPort == 0;
  record_.Baud = NumberOrZero(WorkingText(f));
  (void)Text(f);
  record_.Node = static_cast<int16_t>(WordNumber(f));
  const std::string connect = WorkingText(f);
  if (connect.empty() || util_.UpCaseChar(static_cast<uint8_t>(connect[0])) != 'N') {
    record_.Baud = NumberOrZero(connect);
  }
  for (int line = 6; line <= 9; ++line) (void)Text(f);
  record_.UserName = Text(f);
  record_.Location = Text(f);
  record_.HomePhone = Text(f);
  record_.DataPhone = Text(f);
  record_.Password = Text(f);
  record_.AccessLevel = static_cast<int16_t>(WordNumber(f));
  for (int line = 16; line <= 18; ++line) (void)Text(f);
  SetMinutes(WordNumber(f));
  record_.Alias = record_.UserName;
  time_.SetDeadline(record_.TimeLeftSecs);
}

void DropFiles::ReadDorinfo(std::string_view path) {
  const std::string_view cut = path.substr(0, kPathLimit);
  // The node is the digit before ".DEF": DORINFO3.DEF is node 3.
  if (cut.size() >= 5) {
    record_.Node = static_cast<int16_t>(static_cast<uint8_t>(cut[cut.size() - 5]) - 48);
  }
  DosTextFile f(dos_);
  OpenOrFail(f, cut);
  for (int line = 1; line <= 3; ++line) (void)Text(f);
  const std::string port_line = Text(f);
  record_.ComPort =
      static_cast<int16_t>(NumberOrZero(port_line.size() > 3 ? port_line.substr(3) : ""));
  run_.terminal.LocalMode = record_.ComPort == 0;
  const std::string speed = Text(f);
  record_.Baud = NumberOrZero(speed.substr(0, speed.find(' ')));
  (void)Text(f);
  const std::string first = WorkingText(f);
  const std::string last = WorkingText(f);
  record_.UserName = joined_name(first, last);
  record_.Location = Text(f);
  run_.terminal.Emulation = emulation_numbered(WordNumber(f));
  record_.AccessLevel = static_cast<int16_t>(WordNumber(f));
  SetMinutes(WordNumber(f));
  f.Close();
  record_.HomePhone = "(555)555-5555";
  record_.DataPhone = record_.HomePhone;
  record_.Password = "zebrin";
  record_.Alias = record_.UserName;
  time_.SetDeadline(record_.TimeLeftSecs);
}

void DropFiles::ReadPcbSys(std::string_view path) {
  const std::string_view cut = path.substr(0, kPathLimit);
  if (!util_.FileExists(cut)) Fail(cut);
  const console::DosResult opened = dos_.Open(cut, 0);
  if (!opened.ok()) return;
  std::array<uint8_t, 128> record{};
  const console::DosResult got = dos_.Read(opened.value, record);
  if (!got.ok() || got.value < record.size()) {
    dos_.Close(opened.value);
    return;
  }
  run_.terminal.Emulation = emulation_numbered(record.at(11) - 48);
  record_.Baud = NumberOrZero(trim_field(record, 13, 5));
  if (trim_field(record, 18, 5) == "Local") run_.terminal.LocalMode = true;
  record_.Password = CutField(trim_field(record, 40, 12));
  record_.UserName = CutField(trim_field(record, 84, 25));
  const auto minutes = static_cast<int16_t>(record.at(109) | (record.at(110) << 8));
  SetMinutes(minutes);
  time_.SetDeadline(record_.TimeLeftSecs);
  record_.Node = static_cast<int16_t>(record.at(111) - 48);
  record_.ComPort = static_cast<int16_t>(record.at(125) - 48);
  dos_.Close(opened.value);
  record_.Location.clear();
  record_.HomePhone.clear();
  record_.DataPhone.clear();
}

void DropFiles::ReadTriSys(std::string_view path) {
  DosTextFile f(dos_);
  OpenOrFail(f, path);
  (void)Text(f);
  record_.UserName = Text(f);
  record_.Password = Text(f);
  record_.AccessLevel = static_cast<int16_t>(text_number_or(WorkingText(f), 0));
  (void)Text(f);
  const std::string graphics = Text(f);
  if (!graphics.empty()) {
    if (graphics[0] == 'Y') run_.terminal.Emulation = term::EmulationKind::EmuAnsi;
    if (graphics[0] == 'N') run_.terminal.Emulation = term::EmulationKind::EmuAscii;
    if (graphics[0] == 'R') run_.terminal.Emulation = term::EmulationKind::EmuAnsiR;
  }
  SetMinutes(static_cast<int16_t>(text_number_or(WorkingText(f), 30)));
  time_.SetDeadline(record_.TimeLeftSecs);
  record_.HomePhone = Text(f);
  record_.DataPhone = record_.HomePhone;
  record_.Location = Text(f);
  (void)Text(f);
  record_.Node = static_cast<int16_t>(text_number_or(WorkingText(f), 1));
  record_.ComPort = static_cast<int16_t>(text_number_or(WorkingText(f), 0));
  run_.terminal.LocalMode = record_.ComPort == 0;
  record_.Baud = text_number_or(WorkingText(f), 0);
}

void DropFiles::ReadCDropFile(std::string_view path) {
  DosTextFile f(dos_);
  OpenOrFail(f, path);
  (void)Text(f);
  record_.Alias = Text(f);
  record_.UserName = Text(f);
  for (int line = 4; line <= 8; ++line) (void)Text(f);
  run_.PageLength = static_cast<uint8_t>(WordNumber(f));
  (void)Text(f);
  record_.AccessLevel = static_cast<int16_t>(WordNumber(f));
  for (int line = 12; line <= 13; ++line) (void)Text(f);
  run_.terminal.Emulation = emulation_numbered(WordNumber(f));
  (void)Text(f);
  record_.TimeLeftSecs = WordNumber(f);
  record_.TimeLeftMins = record_.TimeLeftSecs / 60;
  for (int line = 17; line <= 19; ++line) (void)Text(f);
  record_.Baud = WordNumber(f);
  record_.ComPort = static_cast<int16_t>(WordNumber(f));
  run_.terminal.LocalMode = record_.ComPort == 0;
  f.Close();
  time_.SetDeadline(record_.TimeLeftSecs);
}

void DropFiles::ReadGDropFile(std::string_view path) {
  DosTextFile f(dos_);
  OpenOrFail(f, path);
  (void)Text(f);
  record_.AccessLevel = 50;
  const std::string first = WorkingText(f);
  const std::string last = WorkingText(f);
  record_.UserName = joined_name(first, last);
  (void)Text(f);
  record_.Baud = WordNumber(f);
  if (WorkingText(f) != "ASCII") run_.terminal.Emulation = term::EmulationKind::EmuAnsi;
  (void)Text(f);
  SetMinutes(WordNumber(f));
  time_.SetDeadline(record_.TimeLeftSecs);
}

void DropFiles::ReadDoor32Sys(std::string_view path) {
  DosTextFile f(dos_);
  OpenOrFail(f, path);
  // Every value stands alone on its line: a text number, 0 when missing or not a number.
  const auto number = [&] { return NumberOrZero(WorkingText(f)); };
  const int32_t comm_type = number();
  record_.CommHandle = number();
  record_.Baud = number();
  (void)Text(f);  // the BBS's name and version
  (void)Text(f);  // the user's record number
  record_.UserName = Text(f);
  record_.Alias = Text(f);
  record_.AccessLevel = static_cast<int16_t>(number());
  SetMinutes(number());
  // 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP (ANSI underneath), 4 MaxGfx (ANSI too).
  const int32_t emulation = number();
  run_.terminal.Emulation = emulation >= 0 && emulation <= 3 ? emulation_numbered(emulation)
                                                             : term::EmulationKind::EmuAnsi;
  record_.Node = static_cast<int16_t>(number());
  f.Close();
  // A handed-over line goes on COM1 unless a later /P= says otherwise; a comm type the
  // layout does not know takes the line a NATTERBY_COMn setting puts on that port.
  run_.terminal.LocalMode = comm_type == 0;
  record_.ComPort = run_.terminal.LocalMode ? int16_t{0} : int16_t{1};
  record_.CommType = comm_type == CommSerial || comm_type == CommTelnet
                         ? static_cast<uint8_t>(comm_type)
                         : uint8_t{CommNone};
  time_.SetDeadline(record_.TimeLeftSecs);
}

}  // namespace caller
