// Numeric input.
#include "gui/numeric.h"

#include <limits>
#include <new>

#include "gui/widget.h"
#include "runtime/mem.h"

std::atomic<int> numeric_count{0};

// Returns NULL when the "numeric" block cannot be had. Placement new with {} zeroes every field,
// so digits and enabled start at 0, and numeric_on_key refuses every key with -1 until enabled is
// set to 1.
NUMERIC_T* numeric_new(int value, uint32_t user) {
  void* mem = mem_new("numeric", sizeof(NUMERIC_T));
  if (!mem) return nullptr;
  auto* n = new (mem) NUMERIC_T{};
  n->value = value;
  n->user = user;
  n->on_key = numeric_on_key;
  widget_count_up(numeric_count);
  return n;
}

int numeric_on_key(NUMERIC_T* n, int key) {
  if (!n || !n->enabled) return -1;
  if (key >= '0' && key <= '9') {
    // Widened to 64 bits so the result can be checked before it is stored. With value 214748364,
    // key '8' gives 2147483648, which is past the int32 maximum, so the digit is dropped and 0 is
    // still returned.
    const int64_t v = int64_t(n->value) * 10 + (key - '0');
    // A digit that would carry the number past what it can hold is not taken.
    if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min())
      return 0;
    n->value = static_cast<int32_t>(v);
    ++n->digits;
  } else if (key == 'a' && n->value >= 0) {
    // "a" takes the last digit back by integer division: 1234 becomes 123. digits only counts down
    // while above 0. Negative values are left unchanged.
    n->value /= 10;
    if (n->digits > 0) --n->digits;
  }
  return 0;
}

int numeric_delete(NUMERIC_T* n) {
  if (!n) return -1;
  mem_free(n);
  widget_count_down(numeric_count, "numeric_delete", __LINE__);
  return 0;
}
