// The scripted console's keys taken ahead of the ones before them: only keys already due, in
// the order they were added, whether the script gave them in the order of their times or not;
// and whether it may have a key at all.

#include "machine/host/scripted_console.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "machine/clock.h"

namespace machine {
namespace {

constexpr uint16_t kF1 = 0x3B00;
constexpr uint16_t kF2 = 0x3C00;
constexpr uint16_t kF3 = 0x3D00;
constexpr uint16_t kLetter = 0x1E61;

std::optional<uint16_t> TakeAhead(host::ScriptedConsole& console) {
  const auto key = console.take_ahead([](const KeyEvent&) { return true; });
  if (!key) return std::nullopt;
  return key->code;
}

TEST(ScriptedConsoleTakeAhead, OnlyDueExtendedKeysInTheOrderAdded) {
  struct Case {
    const char* name;
    std::vector<std::pair<int64_t, uint16_t>> keys;  // milliseconds, key word
    int64_t now_ms;
    std::vector<uint16_t> taken;
  };
  const std::vector<Case> cases = {
      {"in time order, the later ones not yet due",
       {{10, kLetter}, {20, kF1}, {30, kF2}, {40, kF3}},
       30,
       {kF1, kF2}},
      {"out of time order, a due key behind one to come",
       {{10, kF1}, {50, kF2}, {20, kF3}},
       30,
       {kF1, kF3}},
      {"nothing due yet", {{10, kF1}}, 5, {}},
      {"out of time order, the first to come", {{50, kF2}, {20, kF1}}, 30, {kF1}},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<Clock> clock = make_virtual_clock(CivilTime{});
    host::ScriptedConsole console(clock.get());
    for (const auto& [ms, key] : c.keys) console.add_key(Micros{ms * 1000}, key);
    clock->advance_to(Micros{c.now_ms * 1000});
    // The keyboard asks only a console that may have keys.
    EXPECT_EQ(console.may_have_keys(), !c.taken.empty()) << c.name;
    std::vector<uint16_t> taken;
    while (const auto key = TakeAhead(console)) taken.push_back(*key);
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

}  // namespace
}  // namespace machine
