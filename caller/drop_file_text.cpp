#include "caller/drop_file_text.h"

#include <string>
#include <string_view>

#include "caller/caller_record.h"
#include "caller/run_state.h"
#include "caller/terminal_settings.h"
#include "runtime/text_file.h"
#include "runtime/utilities.h"

namespace caller {
namespace {

using runtime::DosTextFile;
using runtime::NumberOrZero;

constexpr std::size_t kWorkingLimit = 255;
// DOOR32.SYS's lines up to the minutes left, which every BBS writes.
constexpr int kDoor32Lines = 9;

// Unlike WordNumber, a bad number here costs only its own field, as the file is not marked failed.
int32_t text_number_or(std::string_view text, int32_t fallback) {
  return runtime::ValNumber(text).value_or(fallback);
}

// An emulation number as a drop file gives it: its low 8 bits are kept, whatever they name.
EmulationKind emulation_numbered(int32_t number) {
  return static_cast<EmulationKind>(static_cast<uint8_t>(number));
}

// A last name of "NLN" means there is none, and the first name stands alone without a trailing
// blank.
std::string joined_name(const std::string& first, const std::string& last) {
  return CutField(last == "NLN" ? first : first + " " + last);
}

// A fixed-width field of the binary record: up to its width or a zero byte, trailing
// blanks dropped, but never the first character.
std::string trim_field(const std::array<uint8_t, kPcbSysSize>& record, std::size_t offset,
                       std::size_t width) {
  std::string s;
  // The width is tested before the byte, so a field that ends with the record is never read past
  // its end. "300  " gives "300", and a field of blanks gives one blank.
  for (std::size_t i = 0; i < width && record.at(offset + i) != 0; ++i) {
    s.push_back(static_cast<char>(record.at(offset + i)));
  }
  while (s.size() > 1 && s.back() == ' ') s.pop_back();
  return s;
}

// A word number; a bad one leaves the file failed, so the fields after it come out empty.
int32_t WordNumber(DosTextFile& file) {
  if (file.Eof()) return 0;
  const auto value = runtime::ValNumber(file.ReadWord());
  if (!value) file.SetFailed();
  return value.value_or(0);
}

std::string Text(DosTextFile& file) {
  return file.ReadLine(kFieldLimit);
}
// A record field in words: read whole, so a name in UTF-8 is cut to 79 characters, not bytes.
std::string FieldText(DosTextFile& file, const RunState& run) {
  return CutField(FromBbs(run, file.ReadLine(kWorkingLimit)));
}
std::string WorkingField(DosTextFile& file, const RunState& run) {
  return FromBbs(run, file.ReadLine(kWorkingLimit));
}
std::string WorkingText(DosTextFile& file) {
  return file.ReadLine(kWorkingLimit);
}

// Both time fields are set together so that they agree. The unsigned product wraps on a huge value
// instead of overflowing a signed one; -1 minute still gives -60 seconds.
void SetMinutes(CallerRecord& record, int32_t minutes) {
  record.TimeLeftMins = minutes;
  record.TimeLeftSecs = static_cast<int32_t>(static_cast<uint32_t>(minutes) * 60U);
}

}  // namespace

void ReadDoorSysText(DosTextFile& f, RunState& run, const UpCaseRule& up_case) {
  CallerRecord& record = run.caller;
  const std::string port_line = Text(f);
  // "COM2:" gives 2: the characters from the fourth up to, not including, the last.
  const std::string port_text =
      port_line.size() > 4 ? port_line.substr(3, port_line.size() - 4) : "";
  record.ComPort = static_cast<int16_t>(NumberOrZero(port_text));
  run.terminal.LocalMode = record.ComPort == 0;
  record.Baud = NumberOrZero(WorkingText(f));
  (void)Text(f);
  record.Node = static_cast<int16_t>(WordNumber(f));
  const std::string connect = WorkingText(f);
  if (connect.empty() || up_case(static_cast<uint8_t>(connect[0])) != 'N') {
    record.Baud = NumberOrZero(connect);
  }
  for (int line = 6; line <= 9; ++line) (void)Text(f);
  record.UserName = FieldText(f, run);
  record.Location = FieldText(f, run);
  record.HomePhone = FieldText(f, run);
  record.DataPhone = FieldText(f, run);
  record.Password = FieldText(f, run);
  record.AccessLevel = static_cast<int16_t>(WordNumber(f));
  for (int line = 16; line <= 18; ++line) (void)Text(f);
  SetMinutes(record, WordNumber(f));
  record.Alias = record.UserName;
}

void ReadDorinfoText(DosTextFile& f, RunState& run) {
  CallerRecord& record = run.caller;
  for (int line = 1; line <= 3; ++line) (void)Text(f);
  const std::string port_line = Text(f);
  record.ComPort =
      static_cast<int16_t>(NumberOrZero(port_line.size() > 3 ? port_line.substr(3) : ""));
  run.terminal.LocalMode = record.ComPort == 0;
  const std::string speed = Text(f);
  record.Baud = NumberOrZero(speed.substr(0, speed.find(' ')));
  (void)Text(f);
  const std::string first = WorkingField(f, run);
  const std::string last = WorkingField(f, run);
  record.UserName = joined_name(first, last);
  record.Location = FieldText(f, run);
  run.terminal.Emulation = emulation_numbered(WordNumber(f));
  record.AccessLevel = static_cast<int16_t>(WordNumber(f));
  SetMinutes(record, WordNumber(f));
  record.HomePhone = "(555)555-5555";
  record.DataPhone = record.HomePhone;
  record.Password = "zebrin";
  record.Alias = record.UserName;
}

// Where PCBOARD.SYS keeps what the door reads: offsets and widths in its 128-byte record.
namespace pcb {
constexpr std::size_t kGraphics = 11;  // '0'..'3', the emulation's number in ASCII
constexpr std::size_t kBaud = 13;      // five characters
constexpr std::size_t kBaudWidth = 5;
constexpr std::size_t kLocal = 18;  // "Local" for a local call
constexpr std::size_t kLocalWidth = 5;
constexpr std::size_t kPassword = 40;
constexpr std::size_t kPasswordWidth = 12;
constexpr std::size_t kUserName = 84;
constexpr std::size_t kUserNameWidth = 25;
constexpr std::size_t kMinutesLeft = 109;  // a little-endian word
constexpr std::size_t kNode = 111;         // the node's digit in ASCII
constexpr std::size_t kComPort = 125;      // the port's digit in ASCII
}  // namespace pcb

void ReadPcbSysRecord(const std::array<uint8_t, kPcbSysSize>& bytes, RunState& run) {
  CallerRecord& record = run.caller;
  run.terminal.Emulation = emulation_numbered(bytes.at(pcb::kGraphics) - '0');
  record.Baud = NumberOrZero(trim_field(bytes, pcb::kBaud, pcb::kBaudWidth));
  if (trim_field(bytes, pcb::kLocal, pcb::kLocalWidth) == "Local") run.terminal.LocalMode = true;
  record.Password = CutField(FromBbs(run, trim_field(bytes, pcb::kPassword, pcb::kPasswordWidth)));
  record.UserName = CutField(FromBbs(run, trim_field(bytes, pcb::kUserName, pcb::kUserNameWidth)));
  const auto minutes =
      static_cast<int16_t>(bytes.at(pcb::kMinutesLeft) | (bytes.at(pcb::kMinutesLeft + 1) << 8));
  SetMinutes(record, minutes);
  record.Node = static_cast<int16_t>(bytes.at(pcb::kNode) - '0');
  record.ComPort = static_cast<int16_t>(bytes.at(pcb::kComPort) - '0');
  record.Location.clear();
  record.HomePhone.clear();
  record.DataPhone.clear();
}

void ReadTriSysText(DosTextFile& f, RunState& run) {
  CallerRecord& record = run.caller;
  (void)Text(f);
  record.UserName = FieldText(f, run);
  record.Password = FieldText(f, run);
  record.AccessLevel = static_cast<int16_t>(text_number_or(WorkingText(f), 0));
  (void)Text(f);
  const std::string graphics = Text(f);
  if (!graphics.empty()) {
    if (graphics[0] == 'Y') run.terminal.Emulation = EmulationKind::Ansi;
    if (graphics[0] == 'N') run.terminal.Emulation = EmulationKind::Ascii;
    if (graphics[0] == 'R') run.terminal.Emulation = EmulationKind::AnsiR;
  }
  SetMinutes(record, static_cast<int16_t>(text_number_or(WorkingText(f), 30)));
  record.HomePhone = FieldText(f, run);
  record.DataPhone = record.HomePhone;
  record.Location = FieldText(f, run);
  (void)Text(f);
  record.Node = static_cast<int16_t>(text_number_or(WorkingText(f), 1));
  record.ComPort = static_cast<int16_t>(text_number_or(WorkingText(f), 0));
  run.terminal.LocalMode = record.ComPort == 0;
  record.Baud = text_number_or(WorkingText(f), 0);
}

void ReadCDropFileText(DosTextFile& f, RunState& run) {
  CallerRecord& record = run.caller;
  (void)Text(f);
  record.Alias = FieldText(f, run);
  record.UserName = FieldText(f, run);
  for (int line = 4; line <= 8; ++line) (void)Text(f);
  run.PageLength = static_cast<uint8_t>(WordNumber(f));
  (void)Text(f);
  record.AccessLevel = static_cast<int16_t>(WordNumber(f));
  for (int line = 12; line <= 13; ++line) (void)Text(f);
  run.terminal.Emulation = emulation_numbered(WordNumber(f));
  (void)Text(f);
  record.TimeLeftSecs = WordNumber(f);
  record.TimeLeftMins = record.TimeLeftSecs / 60;
  for (int line = 17; line <= 19; ++line) (void)Text(f);
  record.Baud = WordNumber(f);
  record.ComPort = static_cast<int16_t>(WordNumber(f));
  run.terminal.LocalMode = record.ComPort == 0;
}

void ReadGDropFileText(DosTextFile& f, RunState& run) {
  CallerRecord& record = run.caller;
  (void)Text(f);
  record.AccessLevel = 50;
  const std::string first = WorkingField(f, run);
  const std::string last = WorkingField(f, run);
  record.UserName = joined_name(first, last);
  (void)Text(f);
  record.Baud = WordNumber(f);
  if (WorkingText(f) != "ASCII") run.terminal.Emulation = EmulationKind::Ansi;
  (void)Text(f);
  SetMinutes(record, WordNumber(f));
}

std::optional<Door32Damage> ReadDoor32SysText(DosTextFile& f, RunState& run) {
  CallerRecord& record = run.caller;
  std::optional<Door32Damage> damage;
  int lines = 0;
  const auto counted = [&f, &lines] {
    if (!f.Eof()) ++lines;
  };
  // Every value stands alone on its line: a text number, 0 when missing or not a number.
  const auto number = [&] {
    counted();
    return NumberOrZero(WorkingText(f));
  };
  // The comm type, the handle and the minutes must be numbers: a damaged one is no local call,
  // no line and no expired time.
  const auto needed = [&](const char* what) {
    const bool present = !f.Eof();
    counted();
    const auto value = runtime::ValNumber(WorkingText(f));
    if (present && !value && !damage) damage = Door32Damage{lines, 0, what};
    return value.value_or(0);
  };
  const int32_t comm_type = needed("comm type");
  record.CommHandle = needed("handle");
  record.Baud = number();
  counted();
  (void)Text(f);  // the BBS's name and version
  counted();
  (void)Text(f);  // the user's record number
  counted();
  record.UserName = FieldText(f, run);
  counted();
  record.Alias = FieldText(f, run);
  record.AccessLevel = static_cast<int16_t>(number());
  SetMinutes(record, needed("minutes left"));
  // 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP (ANSI underneath), 4 MaxGfx (ANSI too).
  const int32_t emulation = number();
  run.terminal.Emulation =
      emulation >= 0 && emulation <= 3 ? emulation_numbered(emulation) : EmulationKind::Ansi;
  record.Node = static_cast<int16_t>(number());
  // A handed-over line goes on COM1 unless a later /P= says otherwise; a comm type the
  // layout does not know takes the line a NATTERBY_COMn setting puts on that port.
  run.terminal.LocalMode = comm_type == 0;
  record.ComPort = run.terminal.LocalMode ? int16_t{0} : int16_t{1};
  record.CommType = comm_type == CommSerial || comm_type == CommTelnet
                        ? static_cast<uint8_t>(comm_type)
                        : uint8_t{CommNone};
  if (lines < kDoor32Lines) damage = Door32Damage{0, lines, ""};
  return damage;
}

}  // namespace caller
