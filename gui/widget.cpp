// Live counters of the widget kinds.
#include "gui/widget.h"

#include "runtime/log.h"

void widget_count_up(std::atomic<int>& counter) { counter.fetch_add(1); }

void widget_count_down(std::atomic<int>& counter, const char* function, int line) {
  int v = counter.load();
  while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
  }
  if (v <= 0) debug_printf("WARNING!!!!!!!!!!!!!!!!function:%s,    line:%d\r\n", function, line);
}
