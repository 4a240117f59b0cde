// Live counters of the widget kinds.
#include "gui/widget.h"

#include "runtime/live_count.h"

void widget_count_up(std::atomic<int>& counter) { counter.fetch_add(1); }

void widget_count_down(std::atomic<int>& counter, const char* function, int line) {
  live_count_down(counter, function, line);
}
