/*
 * Opens a drop file by its path, hands the content to the reader for its layout, closes the file
 * and sets the caller's deadline from the TimeLeftSecs that reader stored. record_ refers to the
 * caller record inside run_, so what a reader writes there is what the deadline and the node in a
 * failure report come from. A missing file or a damaged DOOR32.SYS ends the program through
 * FailWith.
 */
#include "caller/drop_files.h"

#include <array>

#include "caller/caller_record.h"
#include "caller/drop_file_text.h"
#include "caller/run_state.h"
#include "caller/terminal_settings.h"
#include "caller/time_keeping.h"
#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/host_link.h"
#include "runtime/text_colours.h"
#include "runtime/text_file.h"
#include "runtime/utilities.h"

namespace caller {
namespace {

constexpr std::size_t kPathLimit = 79;

}  // namespace

DropFiles::DropFiles(runtime::DosCalls& dos, runtime::Utilities& util,
                     runtime::ConsoleFacility& crt, RunState& run, TimeKeeping& time)
    : dos_(dos), util_(util), crt_(crt), run_(run), record_(run.caller), time_(time) {}

void DropFiles::Fail(std::string_view path) {
  FailWith("Unable to open " + std::string(path) + "!");
}

// halt does not return, so the report to the sysop, the message on the screen and the exit hook
// all have to come before it. The report carries whatever node the record holds by then.
void DropFiles::FailWith(const std::string& message) {
  runtime::HostLink(dos_.machine())
      .ReportProblem(machine::Problem::Failure, message, static_cast<uint16_t>(record_.Node));
  crt_.SetTextAttr(runtime::LightRed);
  crt_.WriteLine(message);
  time_.RunExitHook();
  dos_.machine().halt(kMissingExitCode);
}

void DropFiles::OpenOrFail(runtime::DosTextFile& file, std::string_view path) {
  // A path over 79 characters is cut, and the message on failure names the cut path, the one DOS
  // was asked for. An empty path fails without an attempt to open it.
  const std::string_view cut = path.substr(0, kPathLimit);
  if (cut.empty() || file.Open(cut) != 0) Fail(cut);
}

// The text is read first and the deadline set after, as each layout's reader did it.
void DropFiles::ReadText(std::string_view path, void (*read)(runtime::DosTextFile&, RunState&)) {
  runtime::DosTextFile f(dos_);
  OpenOrFail(f, path);
  read(f, run_);
  f.Close();
  time_.SetDeadline(record_.TimeLeftSecs);
}

// Takes the same steps as ReadText but cannot go through it: the upper-case rule captures this,
// and a capturing lambda does not convert to the plain function pointer ReadText takes.
void DropFiles::ReadDoorSys(std::string_view path) {
  runtime::DosTextFile f(dos_);
  OpenOrFail(f, path);
  ReadDoorSysText(f, run_, [this](uint8_t c) { return util_.UpCaseChar(c); });
  f.Close();
  time_.SetDeadline(record_.TimeLeftSecs);
}

void DropFiles::ReadDorinfo(std::string_view path) {
  const std::string_view cut = path.substr(0, kPathLimit);
  // The node is the digit before ".DEF": DORINFO3.DEF is node 3.
  if (cut.size() >= 5) {
    // For DORINFO3.DEF the index is 12 - 5 = 7, the character '3' is 51, and 51 - 48 gives 3. The
    // node is stored before the file is opened, so a failed open is reported under it.
    record_.Node = static_cast<int16_t>(static_cast<uint8_t>(cut[cut.size() - 5]) - 48);
  }
  ReadText(cut, ReadDorinfoText);
}

void DropFiles::ReadPcbSys(std::string_view path) {
  const std::string_view cut = path.substr(0, kPathLimit);
  if (!util_.FileExists(cut)) Fail(cut);
  const runtime::DosResult opened = dos_.Open(cut, 0);
  if (!opened.ok()) return;
  std::array<uint8_t, kPcbSysSize> record{};
  const runtime::DosResult got = dos_.Read(opened.value, record);
  // A record shorter than 128 bytes is not decoded, which leaves the caller record and the
  // deadline as they were.
  if (got.ok() && got.value == record.size()) {
    ReadPcbSysRecord(record, run_);
    time_.SetDeadline(record_.TimeLeftSecs);
  }
  dos_.Close(opened.value);
}

void DropFiles::ReadTriSys(std::string_view path) {
  ReadText(path, ReadTriSysText);
}
void DropFiles::ReadCDropFile(std::string_view path) {
  ReadText(path, ReadCDropFileText);
}
void DropFiles::ReadGDropFile(std::string_view path) {
  ReadText(path, ReadGDropFileText);
}
void DropFiles::ReadDoor32Sys(std::string_view path) {
  const std::string_view cut = path.substr(0, kPathLimit);
  runtime::DosTextFile f(dos_);
  OpenOrFail(f, cut);
  const std::optional<Door32Damage> damage = ReadDoor32SysText(f, run_);
  f.Close();
  if (damage) {
    // Not a local call, a line or an expired time: the BBS wrote a file the door cannot use.
    const std::string where = damage->line == 0 ? " has " + runtime::NumText(damage->lines_found) +
                                                      " lines: DOOR32.SYS has 9 or more!"
                                                : ": line " + runtime::NumText(damage->line) +
                                                      " (" + damage->what + ") is not a number!";
    FailWith("Damaged drop file " + std::string(cut) + where);
  }
  time_.SetDeadline(record_.TimeLeftSecs);
}

}  // namespace caller
