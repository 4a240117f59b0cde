// Stack of 32-bit values on a list of tracked nodes.
#include "runtime/qv_stack.h"

#include <atomic>

#include "runtime/live_count.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

namespace {
// Stack of 32-bit values whose nodes are tracked blocks on a qv_list: push appends a node at the
// list's tail and pop reads and unlinks that tail, so the last value pushed comes out first.
// stack_new and stack_delete adjust g_stack_live, which stack_live_count reports. stack_delete
// clears every node before deleting the list and then the stack block.
std::atomic<int> g_stack_live{0};
}  // namespace

qv_stack* stack_new() {
  auto* s = static_cast<qv_stack*>(mem_new("stack", sizeof(qv_stack)));
  if (s == nullptr) return nullptr;
  // The nodes are tracked blocks: the list releases them with mem_free.
  s->list = qv_list_new_tracked();
  if (s->list == nullptr) {
    mem_free(s);
    return nullptr;
  }
  s->push = stack_push;
  s->pop = stack_pop;
  s->clear = stack_clear;
  g_stack_live.fetch_add(1, std::memory_order_relaxed);
  return s;
}

int stack_delete(qv_stack* stack) {
  if (stack == nullptr) return -1;
  live_count_down(g_stack_live, "stack_delete", 147);
  stack_clear(stack);
  qv_list_delete(stack->list);
  mem_free(stack);
  return 0;
}

int stack_push(qv_stack* stack, int32_t value) {
  if (stack == nullptr) return -1;
  auto* node = static_cast<qv_stack_node*>(mem_new("stack node", sizeof(qv_stack_node)));
  if (node == nullptr) return -1;
  node->prev = nullptr;
  node->next = nullptr;
  node->value = value;
  // When the append fails, the comma expression frees the node, so nothing leaks, and yields -1.
  return qv_list_append(stack->list, node) == 0 ? 0 : (mem_free(node), -1);
}

int stack_pop(qv_stack* stack, int32_t* out) {
  if (stack == nullptr || stack->list->tail == nullptr) return -1;
  auto* node = reinterpret_cast<qv_stack_node*>(stack->list->tail);
  if (out) *out = node->value;
  // Unlinked before mem_free so the list never points at freed memory.
  qv_list_remove(stack->list, node);
  mem_free(node);
  return 0;
}

int stack_clear(qv_stack* stack) {
  if (stack == nullptr) return -1;
  return qv_list_clear_free(stack->list);
}

int stack_live_count() { return g_stack_live.load(std::memory_order_relaxed); }
