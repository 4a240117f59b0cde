// Hardware and MCU watchdog kicks.
#include "runtime/watchdog.h"

#include <fcntl.h>
#include <linux/watchdog.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "board/board.h"
#include "runtime/log.h"

namespace {

constexpr int kTicksPerKick = 5;      // 5 ticks of 100 ms
constexpr long kLateKickMs = 800;     // normal spacing is 500 ms

// A value of -1 means the device is not open, and kick then feeds only the MCU.
std::atomic<int> g_wdt_fd{-1};
std::atomic<void (*)()> g_mcu_feed{nullptr};

// Guards the tick counter and the last-kick time, which watchdog_tick and watchdog_close both
// change.
std::mutex g_tick_mu;
int g_tick_count = 0;                 // 0..4
bool g_have_last = false;
int64_t g_last_kick_ms = 0;  // monotonic: a clock set between two kicks is no stall

// Each source is fed independently: the hardware device when it is open, and the MCU through its
// callback once one is installed.
void kick() {
  int fd = g_wdt_fd.load();
  if (fd >= 0) {
    int dummy = 0;
    board_ioctl(fd, WDIOC_KEEPALIVE, &dummy);
  }
  if (void (*feed)() = g_mcu_feed.load()) feed();
}

}  // namespace

void arm_watchdog_init() {
  int fd = board_open("/dev/watchdog", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    syslog_printf("fun:%s,line:%d\r\n", "arm_watchdog_init", 44);
    std::exit(1);
  }
  // Calling this again closes the earlier descriptor instead of keeping two open.
  int old = g_wdt_fd.exchange(fd);
  if (old >= 0) board_close(old);
}

void watchdog_feed() { kick(); }

void watchdog_tick() {
  std::lock_guard lk(g_tick_mu);
  // Calls 1 to 4 only count; the fifth resets the counter and kicks.
  if (++g_tick_count < kTicksPerKick) return;
  g_tick_count = 0;
  kick();
  const int64_t now = board_monotonic_ms();
  // The first kick after start or after watchdog_close has no earlier time to compare against, so
  // it never prints.
  if (g_have_last) {
    long ms = static_cast<long>(now - g_last_kick_ms);
    if (ms >= kLateKickMs) debug_printf(">wtd timeout: %ld\r\n", ms);
  }
  g_last_kick_ms = now;
  g_have_last = true;
}

long time_diff_ms(const struct timeval* a, const struct timeval* b) {
  // Example: a = {1 s, 900000 us} and b = {2 s, 100000 us} give 1000000 - 800000 = 200000 us,
  // which is 200 ms. The division truncates toward zero.
  long long us = (static_cast<long long>(b->tv_sec) - a->tv_sec) * 1000000LL + (b->tv_usec - a->tv_usec);
  return static_cast<long>(us / 1000);
}

void watchdog_set_mcu_feed(void (*mcu_watchdog_feed)()) { g_mcu_feed.store(mcu_watchdog_feed); }

void watchdog_close() {
  // The descriptor is swapped to -1 before it is closed, so later kicks skip the hardware device.
  int fd = g_wdt_fd.exchange(-1);
  if (fd >= 0) board_close(fd);
  std::lock_guard lk(g_tick_mu);
  g_tick_count = 0;
  g_have_last = false;
}
