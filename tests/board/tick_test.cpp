#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// The real source against the clock it reads: tick n comes no sooner than n periods of the
// monotonic clock after the first wait, and no later than a wake-up after its deadline or,
// when the consumer asks for it only after that, after the ask: a consumer held up for
// several periods gets the ticks it missed at once, and the ones after on their deadlines
// again. A source that drifts (each period from the last wake-up) or whose period is longer
// comes half a period late within a few ticks. The lateness bound holds where nothing else
// loads the machine; everywhere else the station's time is judged in its own ticks.
TEST(RealTick, TicksFallOnTheMonotonicClocksPeriods) {
  using std::chrono::milliseconds;
  using Mono = std::chrono::steady_clock;  // CLOCK_MONOTONIC
  constexpr int kTicks = 20;
  constexpr int kHeldUpBefore = 8;
  constexpr auto kPeriod = milliseconds(kTickMs);
  constexpr auto kHeldUp = kPeriod * 4 + kPeriod / 2;
  constexpr auto kWakeUp = kPeriod / 2;
  tick_reset();
  tick_use_real();
  const auto start = Mono::now();  // the source takes its start in the first wait, after this
  for (int n = 1; n <= kTicks; ++n) {
    if (n == kHeldUpBefore) std::this_thread::sleep_for(kHeldUp);
    const auto asked = Mono::now();
    const int64_t tick = tick_wait();
    const auto at = Mono::now();
    ASSERT_EQ(tick, n);
    const auto due = start + n * kPeriod;
    EXPECT_GE(at, due) << "tick " << n << " before its deadline";
    EXPECT_LE(at, std::max(due, asked) + kWakeUp)
        << "tick " << n << " came " << std::chrono::duration_cast<milliseconds>(at - start).count()
        << " ms after the start, asked for "
        << std::chrono::duration_cast<milliseconds>(asked - start).count() << " ms after it";
  }
  tick_reset();
}
