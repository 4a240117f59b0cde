// Live counters of object kinds.
#include "runtime/live_count.h"

#include "runtime/log.h"

void live_count_down(std::atomic<int>& counter, const char* function, int line) {
  int v = counter.load(std::memory_order_relaxed);
  // A failed exchange reloads v, so racing deletes retry and none takes the counter below 0.
  while (v > 0 && !counter.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) {
  }
  // v is the value seen before lowering, so 0 or less means nothing was lowered.
  if (v <= 0) debug_printf("WARNING!!!!!!!!!!!!!!!!function:%s,    line:%d\r\n", function, line);
}
