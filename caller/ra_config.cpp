/*
 * Finds CONFIG.RA through the RA environment variable, reads its first record and keeps two
 * length-prefixed texts from it, the title and the sysop's name. Trouble makes the same open and
 * read as ReadRaConfig but returns a description of the problem, where ReadRaConfig ends the
 * program. Title and SysopName are empty until ReadRaConfig has run.
 */
#include "caller/ra_config.h"

#include <algorithm>
#include <memory>

#include "machine/pc.h"
#include "runtime/console_facility.h"
#include "runtime/dos_calls.h"
#include "runtime/host_link.h"

namespace caller {

RaConfig::RaConfig(runtime::DosCalls& dos, runtime::ConsoleFacility& crt) : dos_(dos), crt_(crt) {}

std::string RaConfig::Path() {
  std::string path = dos_.GetEnv("RA").value_or("");
  if (path.empty() || path.back() != '\\') path += "\\";
  path += "CONFIG.RA";
  return path.substr(0, 255);
}

std::optional<std::string> RaConfig::Trouble() {
  const std::string path = Path();
  const std::string where = dos_.GetEnv("RA") ? " (RA names its folder)" : " (RA is not set)";
  const runtime::DosResult opened = dos_.Open(path, 0);
  if (!opened.ok()) return "CONFIG.RA cannot be opened: " + path + where;
  const auto record = std::make_unique<Record>();
  const runtime::DosResult got = dos_.Read(opened.value, *record);
  (void)dos_.Close(opened.value);
  // DOS reports no error when a file ends early, only a smaller count, so the count has to be
  // checked as well.
  if (!got.ok() || got.value < kRecordSize) {
    return "CONFIG.RA cannot be read in full: " + path + where;
  }
  return std::nullopt;
}

void RaConfig::ReadRaConfig() {
  const std::string path = Path();
  const runtime::DosResult opened = dos_.Open(path, 0);
  if (!opened.ok()) {
    runtime::HostLink(dos_.machine())
        .ReportProblem(machine::Problem::Failure, "Error Reading " + path, 0);
    crt_.WriteLine(" Error Reading " + path);
    crt_.WriteLine(" Is the RA enviroment variable set?");
    crt_.WriteLine(" ie: SET RA=C:\\RA");
    // halt does not return; the read below relies on a handle that was really opened.
    dos_.machine().halt(kMissingExitCode);
  }
  // Read on the heap: the record is dropped once its texts are taken.
  const auto record = std::make_unique<Record>();
  const runtime::DosResult got = dos_.Read(opened.value, *record);
  // Closed before any result is looked at, so the handle is released even when the read failed.
  // The read's own error is then raised ahead of a short record, and that ahead of a failed close.
  const uint16_t closed = dos_.Close(opened.value);
  // A record that is not there in full is a read error, as the run-time support reports it.
  if (!got.ok()) dos_.machine().run_error(got.error);
  if (got.value < kRecordSize) dos_.machine().run_error(100);
  if (closed != 0) dos_.machine().run_error(closed);
  title_ = TextAt(*record, kTitleOffset);
  sysop_name_ = TextAt(*record, kSysopNameOffset);
}

std::optional<RaConfig::Record> RaConfig::RecordOf(std::span<const uint8_t> bytes) {
  if (bytes.size() < kRecordSize) return std::nullopt;
  Record record{};
  std::copy_n(bytes.begin(), kRecordSize, record.begin());
  return record;
}

std::string RaConfig::TextAt(const Record& record, std::size_t offset) {
  // The text starts one past its length byte, so at most kRecordSize - offset - 1 bytes are left
  // for it: at offset 6300 a stored length of 200 is cut to 30. An offset outside the record makes
  // at() throw.
  const std::size_t length = std::min<std::size_t>(record.at(offset), kRecordSize - offset - 1);
  return std::string(record.begin() + static_cast<std::ptrdiff_t>(offset + 1),
                     record.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length));
}

}  // namespace caller
