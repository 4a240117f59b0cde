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
// for the ticks that fell due while the consumer was held up, after the hold-up: those come
// at once, and the ones after on their own deadlines again. A source that drifts (each period
// from the last wake-up), that drops the ticks it missed or whose period is a tenth longer
// comes several periods late within the run. The lateness allowed is three periods, for a
// machine that is not idle; everywhere else the station's time is judged in its own ticks.
TEST(RealTick, TicksFallOnTheMonotonicClocksPeriods) {
  using std::chrono::milliseconds;
  using Mono = std::chrono::steady_clock;  // CLOCK_MONOTONIC
  constexpr int kTicks = 60;
  constexpr int kHeldUpBefore = 8;
  constexpr auto kPeriod = milliseconds(kTickMs);
  // Less than the second after which the source starts again from the clock rather than
  // handing over every tick it missed.
  constexpr auto kHeldUp = kPeriod * 8;
  constexpr auto kWakeUp = kPeriod * 3;
  tick_reset();
  tick_use_real();
  const auto start = Mono::now();  // the source takes its start in the first wait, after this
  Mono::time_point held_until{};
  for (int n = 1; n <= kTicks; ++n) {
    if (n == kHeldUpBefore) {
      std::this_thread::sleep_for(kHeldUp);
      held_until = Mono::now();
    }
    const int64_t tick = tick_wait();
    const auto at = Mono::now();
    ASSERT_EQ(tick, n);
    const auto due = start + n * kPeriod;
    EXPECT_GE(at, due) << "tick " << n << " before its deadline";
    EXPECT_LE(at, std::max(due, held_until) + kWakeUp)
        << "tick " << n << " came " << std::chrono::duration_cast<milliseconds>(at - start).count()
        << " ms after the start, due at " << n * kTickMs << " ms";
  }
  tick_reset();
}
