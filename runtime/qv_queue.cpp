// Fixed ring queue of 256 words.
#include "runtime/qv_queue.h"

#include "runtime/log.h"
#include "runtime/mem.h"

// Ring queue of 256 32-bit slots whose read and write indices are uint8_t, so they wrap from 255
// to 0 by themselves. queue_new zeroes the block and fills the function pointers. push and pop
// call is_full and is_empty through those pointers. One slot always stays unused so that equal
// indices mean empty, which caps the queue at 255 words; count is kept beside the indices and is
// what get_count reports.
qv_queue* queue_new() {
  auto* q = static_cast<qv_queue*>(mem_new("queue", sizeof(qv_queue)));
  if (q == nullptr) return nullptr;
  for (uint32_t& w : q->data) w = 0;
  q->write_idx = 0;
  q->read_idx = 0;
  q->count = 0;
  q->is_full = queue_is_full;
  q->is_empty = queue_is_empty;
  q->get_count = queue_get_count;
  q->push = queue_push;
  q->pop = queue_pop;
  return q;
}

void queue_delete(qv_queue* q) { mem_free(q); }

int queue_is_full(qv_queue* q) {
  // The cast is needed: write_idx + 1 is computed as int, so with write_idx 255 and read_idx 0 the
  // sum 256 becomes 0 only after the cast, and the queue reads as full.
  return static_cast<uint8_t>(q->write_idx + 1) == q->read_idx ? 1 : 0;
}

int queue_is_empty(qv_queue* q) { return q->write_idx == q->read_idx ? 1 : 0; }

uint32_t queue_get_count(qv_queue* q) { return q->count; }

int queue_push(qv_queue* q, uint32_t value) {
  int full = q->is_full(q);
  if (full) return full;
  q->data[q->write_idx] = value;
  q->write_idx = static_cast<uint8_t>(q->write_idx + 1);
  q->count += 1;
  return 0;
}

uint32_t queue_pop(qv_queue* q) {
  // Empty gives 0, the same as a stored 0, so callers cannot tell these apart by the result.
  if (q->is_empty(q)) return 0;
  uint32_t v = q->data[q->read_idx];
  q->read_idx = static_cast<uint8_t>(q->read_idx + 1);
  q->count -= 1;
  return v;
}

int queue_self_test() {
  struct Rec {
    uint32_t a, b, c;
  };
  const Rec in[2] = {{1, 2, 3}, {4, 5, 6}};
  qv_queue* q = queue_new();
  if (q == nullptr) return -1;
  for (const Rec& r : in) {
    q->push(q, r.a);
    q->push(q, r.b);
    q->push(q, r.c);
  }
  int ok = 0;
  for (int i = 0; i < 2; ++i) {
    debug_printf(i == 0 ? "1......" : "2......");
    Rec msg{};
    msg.a = q->pop(q);
    msg.b = q->pop(q);
    msg.c = q->pop(q);
    debug_printf("msg.a = %d  msg.b = %d  msg.c = %d\r\n", static_cast<int>(msg.a),
                 static_cast<int>(msg.b), static_cast<int>(msg.c));
    // Any word coming back out of order or missing, where a failed pop gives 0, sets the result to
    // -1.
    if (msg.a != in[i].a || msg.b != in[i].b || msg.c != in[i].c) ok = -1;
  }
  queue_delete(q);
  return ok;
}
