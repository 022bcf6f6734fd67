#pragma once
// The BBS's configuration record, CONFIG.RA, found through the RA environment variable; the
// split-screen chat shows two of its texts.

#include <array>
#include <cstdint>
#include <string>

namespace console {
class ConsoleFacility;
class DosCalls;
}  // namespace console

namespace caller {

class RaConfig {
 public:
  static constexpr std::size_t kRecordSize = 6331;
  static constexpr std::size_t kTitleOffset = 1258;
  static constexpr std::size_t kSysopNameOffset = 1374;
  static constexpr int kMissingExitCode = 1;

  RaConfig(console::DosCalls& dos, console::ConsoleFacility& crt);

  // Reads the first record of CONFIG.RA afresh, or ends the program when it cannot be opened.
  void ReadRaConfig();

  // The length-prefixed texts at their offsets, their length bytes taken as stored (clipped
  // only at the record's end).
  [[nodiscard]] std::string Title() const { return TextAt(kTitleOffset); }
  [[nodiscard]] std::string SysopName() const { return TextAt(kSysopNameOffset); }
  [[nodiscard]] const std::array<uint8_t, kRecordSize>& Record() const { return record_; }

 private:
  [[nodiscard]] std::string TextAt(std::size_t offset) const;

  console::DosCalls& dos_;
  console::ConsoleFacility& crt_;
  std::array<uint8_t, kRecordSize> record_{};
};

}  // namespace caller
