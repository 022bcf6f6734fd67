// The UART's host queue: order kept across the store's compaction, across a drain and a clear.

#include "machine/devices/byte_fifo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace machine::devices {
namespace {

uint8_t byte_of(std::size_t i) {
  return static_cast<uint8_t>(i * 7 + 3);
}

TEST(ByteFifoTest, KeepsOrderWhileTakingAndAdding) {
  // Taking lags adding so that the taken front is dropped many times over.
  ByteFifo q;
  std::size_t added = 0;
  std::size_t taken = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 1000; ++i) q.push_back(byte_of(added++));
    for (int i = 0; i < 700; ++i) {
      ASSERT_EQ(q.front(), byte_of(taken)) << taken;
      q.pop_front();
      ++taken;
    }
    ASSERT_EQ(q.size(), added - taken);
  }
  while (!q.empty()) {
    ASSERT_EQ(q.front(), byte_of(taken++));
    q.pop_front();
  }
  EXPECT_EQ(taken, added);
}

TEST(ByteFifoTest, DrainedOrClearedStartsAfresh) {
  ByteFifo q;
  for (std::size_t i = 0; i < 10000; ++i) q.push_back(byte_of(i));
  for (std::size_t i = 0; i < 10000; ++i) q.pop_front();
  EXPECT_TRUE(q.empty());
  q.push_back(1);
  q.push_back(2);
  EXPECT_EQ(q.front(), 1);
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.size(), 0U);
  q.push_back(9);
  EXPECT_EQ(q.front(), 9);
  EXPECT_EQ(q.size(), 1U);
}

}  // namespace
}  // namespace machine::devices
