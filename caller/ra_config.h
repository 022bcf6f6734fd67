#pragma once
// The BBS's configuration record, CONFIG.RA, found through the RA environment variable; the
// split-screen chat shows two of its texts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace runtime {
class ConsoleFacility;
class DosCalls;
}  // namespace runtime

namespace caller {

class RaConfig {
 public:
  static constexpr std::size_t kRecordSize = 6331;
  static constexpr std::size_t kTitleOffset = 1258;
  static constexpr std::size_t kSysopNameOffset = 1374;
  static constexpr int kMissingExitCode = 1;

  using Record = std::array<uint8_t, kRecordSize>;

  // The first record of a file's bytes; none when they are shorter than a record.
  [[nodiscard]] static std::optional<Record> RecordOf(std::span<const uint8_t> bytes);
  // The length-prefixed text at an offset, its length byte taken as stored (clipped only at
  // the record's end).
  [[nodiscard]] static std::string TextAt(const Record& record, std::size_t offset);

  RaConfig(runtime::DosCalls& dos, runtime::ConsoleFacility& crt);

  // Reads the first record of CONFIG.RA afresh, or ends the program when it cannot be opened.
  void ReadRaConfig();
  // What keeps CONFIG.RA from being read, for the sysop to hear of at start, long before a
  // chat needs it; none when a whole record can be read. Shows nothing, ends nothing.
  [[nodiscard]] std::optional<std::string> Trouble();

  [[nodiscard]] std::string Title() const { return title_; }
  [[nodiscard]] std::string SysopName() const { return sysop_name_; }

 private:
  [[nodiscard]] std::string Path();

  runtime::DosCalls& dos_;
  runtime::ConsoleFacility& crt_;
  // Only the two texts the chat shows are kept from the record.
  std::string title_;
  std::string sysop_name_;
};

}  // namespace caller
