// Keys the console holds: a priority key or Ctrl-Break goes ahead of a long paste, and the
// machine puts it at the front of the BIOS keyboard buffer, behind priority keys already there.

#include "machine/host/key_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/scan_codes.h"
#include "testing/test_machine.h"

namespace machine {
namespace {

// A zero low byte in code marks an extended key; a text key has its character there, as 'a' does
// in 0x1E61.
KeyEvent k(uint16_t code) {
  return KeyEvent{KeyEvent::Kind::Key, code};
}

TEST(KeyQueue, TakesAnExtendedKeyAheadAndLeavesTheRestInOrder) {
  host::KeyQueue q;
  for (const uint16_t code : {key::for_char('a'), key::kF10, key::for_char('b'),
                              key::function_key(2), key::for_char('c')}) {
    q.push(k(code));
  }
  q.push(KeyEvent{KeyEvent::Kind::CtrlBreak, 0});
  std::vector<uint16_t> asked;
  // Only the extended keys are offered to the test, front to back, and the search stops at the
  // first match: F10 is refused, F2 taken, and neither 'a' nor 'b' is asked about.
  const auto f2 = q.take_ahead([&](const KeyEvent& e) {
    asked.push_back(e.code);
    return e.code == key::function_key(2);
  });
  ASSERT_TRUE(f2.has_value());
  EXPECT_EQ(f2->code, key::function_key(2));
  EXPECT_EQ(asked, (std::vector<uint16_t>{key::kF10, key::function_key(2)}));  // no text key
  const auto brk =
      q.take_ahead([](const KeyEvent& e) { return e.kind == KeyEvent::Kind::CtrlBreak; });
  ASSERT_TRUE(brk.has_value());
  // Six events went in and two were taken ahead, so four are left.
  EXPECT_EQ(q.size(), 4U);
  std::vector<uint16_t> rest;
  while (const auto e = q.pop()) rest.push_back(e->code);
  EXPECT_EQ(rest, (std::vector<uint16_t>{key::for_char('a'), key::kF10, key::for_char('b'),
                                         key::for_char('c')}));
  EXPECT_TRUE(q.empty());
}

TEST(PriorityKeysOfTheMachine, GoToTheFrontOfTheKeyboardBufferInTheirOwnOrder) {
  rig::TestMachine t;
  Machine& m = t.m();
  // 0x44 and 0x3C are the scan codes of F10 and F2. F10 is listed first but typed last, so the
  // result shows that arrival order counts, not list order.
  m.set_priority_keys({0x44, 0x3C}, {});
  // All five keys fall due at the same moment, so only priority can change their order.
  t.type_at(Micros{1000}, "ab");
  t.key_at(Micros{1000}, key::function_key(2));
  t.type_at(Micros{1000}, "c");
  t.key_at(Micros{1000}, key::kF10);
  std::vector<uint16_t> read;
  t.run([&] {
    for (int i = 0; i < 5; ++i) {
      Regs r;
      r.ax.set_h(0x10);
      m.intr(0x16, r);
      read.push_back(r.ax);
    }
  });
  EXPECT_EQ(read, (std::vector<uint16_t>{key::function_key(2), key::kF10, key::for_char('a'),
                                         key::for_char('b'), key::for_char('c')}));
}

}  // namespace
}  // namespace machine
