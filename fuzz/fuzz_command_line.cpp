// The door's command line of any words: examining it never ends the run, names keep to 79
// characters, every drop file and script named is the upper-cased rest of its switch (79
// characters at most, and at most one a word), the minutes left give the seconds left, and
// a word that is no switch changes nothing.
//
// Input: the words, separated by NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "testing/test_machine.h"

namespace {

constexpr std::size_t kWordLimit = 32;
constexpr std::size_t kArgumentLimit = 79;

void Require(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> Words(std::string_view input) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= input.size() && words.size() < kWordLimit) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    words.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool IsUpper(std::string_view text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  machine::MachineConfig config = machine::rig::default_test_config();
  config.arguments = Words(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool any_switch = [&] {
    for (const std::string& word : config.arguments) {
      if (!word.empty() && word[0] == '/') return true;
    }
    return false;
  }();
  machine::rig::TestMachine t(config);
  door::Door d(t.m());
  std::size_t drop_files = 0;
  d.read_drop_file = [&](door::DropFileKind, const std::string& path) {
    Require(path.size() <= kArgumentLimit && IsUpper(path));
    ++drop_files;
  };
  const int code = t.run([&] {
    d.StartUp();
    d.run.terminal.LocalMode = false;
    const caller::CallerRecord before = d.run.caller;
    d.ExamineArguments();
    const caller::CallerRecord& after = d.run.caller;
    Require(after.UserName.size() <= caller::kFieldLimit);
    Require(after.Alias.size() <= caller::kFieldLimit);
    Require(d.ScriptPath.size() <= kArgumentLimit && IsUpper(d.ScriptPath));
    Require(drop_files <= config.arguments.size());
    Require(after.TimeLeftSecs ==
            static_cast<int32_t>(static_cast<uint32_t>(after.TimeLeftMins) * 60U));
    if (!any_switch) {
      Require(after.UserName == before.UserName && after.Alias == before.Alias);
      Require(after.ComPort == before.ComPort && after.Baud == before.Baud);
      Require(after.Node == before.Node && after.AccessLevel == before.AccessLevel);
      Require(drop_files == 0 && d.ScriptPath.empty() && !d.AutoChat && !d.run.terminal.LocalMode);
    }
  });
  Require(code == 0);
  return 0;
}
