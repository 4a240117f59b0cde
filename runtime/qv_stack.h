// Stack of 32-bit values on a qv_list (the XML settings menu keeps its path in one).
#pragma once

#include <cstdint>

struct qv_list;

// A tracked block named "stack node".
struct qv_stack_node {
  qv_stack_node* prev;
  qv_stack_node* next;
  int32_t value;
};

// A tracked block named "stack". No lock: one thread owns a stack.
struct qv_stack {
  qv_list* list;
  int (*push)(qv_stack* stack, int32_t value);
  int (*pop)(qv_stack* stack, int32_t* out);
  int (*clear)(qv_stack* stack);
};

qv_stack* stack_new();
int stack_delete(qv_stack* stack);
int stack_push(qv_stack* stack, int32_t value);
// -1 when empty (out untouched); else the last pushed value, 0.
int stack_pop(qv_stack* stack, int32_t* out);
int stack_clear(qv_stack* stack);
int stack_live_count();
