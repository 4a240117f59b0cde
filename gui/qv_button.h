// Button with a hit rectangle and press/release callbacks (for a pointer the station does
// not have: no screen uses it).
#pragma once

#include <atomic>
#include <cstdint>

struct qv_button {
  int32_t id;
  // Minimum and maximum of the first coordinate, then of the second; bounds exclusive.
  int32_t rect[4];
  void (*on_press)(int event, int a, int b);
  void (*on_release)(int event, int a, int b);
  int (*hit_test)(qv_button* button, int a, int b, int event);
};

extern std::atomic<int> qv_button_count;

qv_button* qv_button_new(int id, const int rect[4], void (*on_press)(int, int, int),
                         void (*on_release)(int, int, int));
// 0 outside; inside 1, after on_press (event 0) or on_release (event 2).
int qv_button_hit_test(qv_button* button, int a, int b, int event);
int qv_button_delete(qv_button* button);
