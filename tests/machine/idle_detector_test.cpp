#include "machine/idle_detector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace machine {
namespace {

// Asks the loop's questions, each with its unchanged answer, until the detector says the
// program waits; gives how many rounds that took, or 0 when it never did.
int RoundsUntilWaiting(const std::vector<uint32_t>& keys) {
  IdleDetector idle;
  for (int round = 1; round <= 100; ++round) {
    for (const uint32_t key : keys) {
      if (idle.query(key, 7)) return round;
    }
  }
  return 0;
}

TEST(IdleDetector, AWaitingLoopIsFoundWhateverQuestionsItAsksInTurn) {
  constexpr uint32_t kKeyTest = 0x160001;
  const uint32_t com1_modem_status = IdleDetector::kDevicePort | 0x3FE;
  const uint32_t com1_line_status = IdleDetector::kDevicePort | 0x3FD;
  // A key test and COM1's modem status share a hash: the door's loop with its own UART
  // driver asks both.
  for (const auto& keys : std::vector<std::vector<uint32_t>>{
           {kKeyTest},
           {kKeyTest, com1_modem_status},
           {com1_modem_status, com1_line_status, kKeyTest},
           {kKeyTest, 0x212C, com1_modem_status, IdleDetector::kDevicePort | 0x3DA}}) {
    EXPECT_GT(RoundsUntilWaiting(keys), 0) << keys.size() << " questions";
  }
}

TEST(IdleDetector, AChangedAnswerOrOtherWorkStartsTheCountAgain) {
  IdleDetector idle;
  for (int i = 0; i < IdleDetector::kThreshold - 1; ++i) EXPECT_FALSE(idle.query(1, 0));
  idle.activity();
  for (int i = 0; i < IdleDetector::kThreshold - 1; ++i) EXPECT_FALSE(idle.query(1, 0));
  EXPECT_FALSE(idle.query(1, 5));  // a new answer
  for (int i = 0; i < IdleDetector::kThreshold - 1; ++i) EXPECT_FALSE(idle.query(1, 5));
  EXPECT_TRUE(idle.query(1, 5));
}

}  // namespace
}  // namespace machine
