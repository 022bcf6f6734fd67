// CONFIG.RA's bytes of any length read into its record on their own (no machine): a record
// exactly when there are enough bytes, and the texts within it, at most 255 characters each.
// fuzz_ra_config reads the file inside the split-screen chat.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "caller/ra_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using caller::RaConfig;
  const auto record = RaConfig::RecordOf(std::span(data, size));
  if (record.has_value() != (size >= RaConfig::kRecordSize)) std::abort();
  if (!record) return 0;
  for (const std::size_t offset : {RaConfig::kTitleOffset, RaConfig::kSysopNameOffset}) {
    const std::string text = RaConfig::TextAt(*record, offset);
    if (text.size() > 255 || text.size() > record->at(offset)) std::abort();
    if (text != std::string(data + offset + 1, data + offset + 1 + text.size())) std::abort();
  }
  return 0;
}
