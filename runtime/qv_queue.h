// Fixed ring queue of 256 32-bit words. One slot always stays free to tell full from
// empty, so it holds at most 255 words. No lock.
#pragma once

#include <cstdint>

constexpr int kQvQueueSlots = 256;

// A tracked block named "queue".
struct qv_queue {
  uint32_t data[kQvQueueSlots];
  uint8_t write_idx;  // wraps from 255 to 0
  uint8_t read_idx;
  uint32_t count;
  int (*is_full)(qv_queue* q);
  int (*is_empty)(qv_queue* q);
  uint32_t (*get_count)(qv_queue* q);
  int (*push)(qv_queue* q, uint32_t value);
  uint32_t (*pop)(qv_queue* q);
};

qv_queue* queue_new();
void queue_delete(qv_queue* q);
int queue_is_full(qv_queue* q);
int queue_is_empty(qv_queue* q);
uint32_t queue_get_count(qv_queue* q);
// 0, or the full test's non-zero result when full (nothing stored).
int queue_push(qv_queue* q, uint32_t value);
// The oldest word, or 0 when empty (a stored 0 looks the same).
uint32_t queue_pop(qv_queue* q);
// Pushes two three-word records and prints them back. Returns 0 when both came back.
int queue_self_test();
