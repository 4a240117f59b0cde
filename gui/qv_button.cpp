// Button widget.
#include "gui/qv_button.h"

#include <new>

#include "gui/widget.h"
#include "runtime/log.h"
#include "runtime/mem.h"

std::atomic<int> qv_button_count{0};

qv_button* qv_button_new(int id, const int rect[4], void (*on_press)(int, int, int),
                         void (*on_release)(int, int, int)) {
  void* mem = mem_new("qv_button", sizeof(qv_button));
  if (!mem) return nullptr;
  auto* b = new (mem) qv_button{};
  b->id = id;
  // A NULL rect leaves all four bounds at 0, and no point can satisfy 0 < a < 0, so hit_test
  // always returns 0.
  if (rect)
    for (int i = 0; i < 4; ++i) b->rect[i] = rect[i];
  b->on_press = on_press;
  b->on_release = on_release;
  b->hit_test = qv_button_hit_test;
  debug_printf("new button = 0x%p\r\n", static_cast<void*>(b));
  widget_count_up(qv_button_count);
  return b;
}

int qv_button_hit_test(qv_button* b, int a, int bb, int event) {
  if (!b) return 0;
  // The comparisons are strict. With rect {10, 50, 20, 60}, a = 10 misses and a = 11 hits.
  if (!(b->rect[0] < a && a < b->rect[1] && b->rect[2] < bb && bb < b->rect[3])) return 0;
  // Events other than 0 and 2 still report a hit with 1 but call nothing. Each callback receives
  // its own event number and the two coordinates.
  if (event == 0 && b->on_press) b->on_press(0, a, bb);
  if (event == 2 && b->on_release) b->on_release(2, a, bb);
  return 1;
}

int qv_button_delete(qv_button* b) {
  if (!b) return -1;
  mem_free(b);
  widget_count_down(qv_button_count, "qv_button_delete", __LINE__);
  return 0;
}
