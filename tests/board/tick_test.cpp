#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "board/tick.h"

// The manual source hands ticks over one at a time and returns only when the consumer has
// finished the work of the tick: a test that steps N ticks sees exactly N ticks of work.
TEST(ManualTick, StepWaitsForTheConsumersWork) {
  tick_reset();
  tick_use_manual();
  std::atomic<int> worked{0};
  std::vector<int64_t> seen;
  std::thread consumer([&] {
    for (int64_t t; (t = tick_wait()) >= 0;) {
      seen.push_back(t);
      worked.fetch_add(1);
    }
  });
  tick_step(1);
  EXPECT_EQ(worked.load(), 1);
  tick_step(299);
  EXPECT_EQ(worked.load(), 300);
  tick_shutdown();
  consumer.join();
  ASSERT_EQ(seen.size(), 300u);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], int64_t(i + 1));
  tick_reset();
}

TEST(ManualTick, ShutdownReleasesAWaitingConsumer) {
  tick_reset();
  tick_use_manual();
  std::atomic<int64_t> result{0};
  std::thread consumer([&] { result = tick_wait(); });
  tick_shutdown();
  consumer.join();
  EXPECT_EQ(result.load(), -1);
  tick_reset();
}
