// The 100 ms heartbeat source, real or manual.
#include "board/tick.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
bool g_manual = false;
bool g_shutdown = false;
int64_t g_delivered = 0;   // ticks handed to the consumer
int64_t g_pending = 0;     // manual ticks offered but not yet taken
bool g_consumer_waiting = false;
timespec g_next{};         // real source: deadline of the next tick
bool g_next_valid = false;

void add_ms(timespec& t, long ms) {
  t.tv_nsec += ms * 1000000L;
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
}

}  // namespace

void tick_use_manual() {
  std::lock_guard lk(g_mu);
  g_manual = true;
  g_cv.notify_all();
}

void tick_use_real() {
  std::lock_guard lk(g_mu);
  g_manual = false;
  g_next_valid = false;
  g_cv.notify_all();
}

bool tick_is_manual() {
  std::lock_guard lk(g_mu);
  return g_manual;
}

int64_t tick_wait() {
  std::unique_lock lk(g_mu);
  for (;;) {
    if (g_shutdown) return -1;
    if (g_manual) {
      g_consumer_waiting = true;
      g_cv.notify_all();
      g_cv.wait(lk, [] { return g_shutdown || !g_manual || g_pending > 0; });
      g_consumer_waiting = false;
      if (g_shutdown) return -1;
      if (!g_manual) continue;
      --g_pending;
      ++g_delivered;
      g_cv.notify_all();
      return g_delivered;
    }
    // Real source: absolute deadlines on the monotonic clock, so ticks do not drift.
    if (!g_next_valid) {
      clock_gettime(CLOCK_MONOTONIC, &g_next);
      g_next_valid = true;
    }
    add_ms(g_next, kTickMs);
    timespec deadline = g_next;
    lk.unlock();
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    lk.lock();
    if (g_manual || g_shutdown) continue;
    // After a long stall do not fire a burst of late ticks.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > g_next.tv_sec + 1) g_next = now;
    ++g_delivered;
    return g_delivered;
  }
}

void tick_step(unsigned n) {
  std::unique_lock lk(g_mu);
  for (unsigned i = 0; i < n; ++i) {
    // Hand over one tick when the consumer waits, then wait until it has taken it and is
    // back waiting for the next one: the work of this tick is then finished.
    g_cv.wait(lk, [] { return g_shutdown || (g_consumer_waiting && g_pending == 0); });
    if (g_shutdown) return;
    ++g_pending;
    int64_t target = g_delivered + 1;
    g_cv.notify_all();
    g_cv.wait(lk, [&] { return g_shutdown || (g_delivered >= target && g_consumer_waiting); });
  }
}

void tick_shutdown() {
  std::lock_guard lk(g_mu);
  g_shutdown = true;
  g_cv.notify_all();
}

void tick_reset() {
  std::lock_guard lk(g_mu);
  g_shutdown = false;
  g_pending = 0;
  g_delivered = 0;
  g_consumer_waiting = false;
  g_next_valid = false;
}
