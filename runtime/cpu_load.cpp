// CPU load sampler (see the header).
#include "runtime/cpu_load.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string_view>

#include "board/board.h"
#include "runtime/log.h"

namespace {

void pause_real(unsigned seconds) { ::sleep(seconds); }

// Atomic, so a test can swap the pause while a sample runs on another thread. It starts as the
// real sleep.
std::atomic<void (*)(unsigned)> g_pause{pause_real};

}  // namespace

int cpu_stat_read(CPU_STAT_T* out) {
  if (out == nullptr) return -1;
  char text[256];
  // Only the first 255 bytes are read; the counters come from the first line, which fits in that
  // space.
  if (board_proc_read("/proc/stat", text, sizeof text) <= 0) {
    debug_printf("cpu_stat_read: no /proc/stat\r\n");
    return -1;
  }
  char name[16];
  CPU_STAT_T s{};
  // The first line must be the all-CPU total ("cpu  user nice system idle ...").
  if (std::sscanf(text, "%15s %u %u %u %u", name, &s.user, &s.nice, &s.system, &s.idle) != 5 ||
      std::string_view(name) != "cpu") {
    debug_printf("cpu_stat_read: no cpu line in /proc/stat\r\n");
    return -1;
  }
  *out = s;
  return 0;
}

int cpu_load_busy(const CPU_STAT_T& before, const CPU_STAT_T& after) {
  // The counters are unsigned and wrap; the differences stay right across a wrap.
  const unsigned long long busy = static_cast<unsigned>(after.user - before.user) +
                                  static_cast<unsigned long long>(static_cast<unsigned>(after.nice - before.nice)) +
                                  static_cast<unsigned>(after.system - before.system);
  const unsigned long long total = busy + static_cast<unsigned>(after.idle - before.idle);
  if (total == 0) return 0;
  // Hundredths of a percent: 30 busy ticks and 70 idle ticks give 30*10000/100 = 3000, printed as
  // 30.00%.
  return static_cast<int>(busy * 10000ULL / total);
}

int cpu_load_sample() {
  CPU_STAT_T first{};
  CPU_STAT_T second{};
  if (cpu_stat_read(&first) != 0) return -1;
  // The pause function is loaded once and called, so a replacement takes effect from the next
  // sample.
  g_pause.load()(kCpuLoadSampleSeconds);
  if (cpu_stat_read(&second) != 0) return -1;
  const int load = cpu_load_busy(first, second);
  debug_printf("cpu load = %d.%02d%%\r\n", load / 100, load % 100);
  return load;
}

void cpu_load_set_sleep(void (*pause_seconds)(unsigned)) {
  // nullptr does not clear the pause; it puts back the real sleep.
  g_pause.store(pause_seconds ? pause_seconds : pause_real);
}
