// The service screen's processor-load probe.
#include "runtime/cpu_use.h"

#include <cstdio>
#include <cstring>

#include "board/board.h"
#include "runtime/log.h"

int cpu_stat_read(CPU_STAT_T* out) {
  if (out == nullptr) return -1;
  char line[256];
  if (board_cpu_stat_line(line, sizeof line) != 0) return -1;
  char name[16] = "";
  // The counts are read as 64-bit values (%llu), matching CPU_STAT_T's fields.
  unsigned long long v[4] = {};
  if (std::sscanf(line, "%15s %llu %llu %llu %llu", name, &v[0], &v[1], &v[2], &v[3]) != 5 ||
      std::strcmp(name, "cpu") != 0)
    return -1;
  *out = CPU_STAT_T{v[0], v[1], v[2], v[3]};
  return 0;
}

double cpu_use_between(const CPU_STAT_T& a, const CPU_STAT_T& b) {
  const uint64_t busy_a = a.user + a.nice + a.system, busy_b = b.user + b.nice + b.system;
  // If either total went back, the result is 0 rather than an unsigned difference that has wrapped
  // around.
  if (busy_b < busy_a || b.idle < a.idle) return 0;
  const uint64_t busy = busy_b - busy_a, total = busy + (b.idle - a.idle);
  // 25 busy ticks and 75 idle ticks give 100.0*25/100 = 25.0 percent.
  return total == 0 ? 0 : 100.0 * static_cast<double>(busy) / static_cast<double>(total);
}

double cpu_use_probe(void (*wait)()) {
  CPU_STAT_T first{}, second{};
  if (cpu_stat_read(&first) != 0) return -1;
  // A null wait reads twice back to back, so few or no ticks pass and the share is often 0.
  if (wait) wait();
  if (cpu_stat_read(&second) != 0) return -1;
  const double use = cpu_use_between(first, second);
  debug_printf("cpu use = %0.2f %%\r\n", use);
  return use;
}
