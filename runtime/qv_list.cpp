// Doubly linked list with its own mutex.
#include "runtime/qv_list.h"

#include <cstdlib>
#include <new>

#include "runtime/live_count.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace {

std::atomic<int> g_list_live{0};

qv_node* as_node(void* p) { return static_cast<qv_node*>(p); }

void plain_free(void* node) { free(node); }

// Unlinks node; the caller holds the list mutex and knows node is in the list.
void unlink_locked(qv_list* list, qv_node* node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    list->head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    list->tail = node->prev;
  node->prev = nullptr;
  node->next = nullptr;
  list->node_count.fetch_sub(1, std::memory_order_relaxed);
}

void append_locked(qv_list* list, qv_node* node) {
  node->prev = list->tail;
  node->next = nullptr;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  list->node_count.fetch_add(1, std::memory_order_relaxed);
}

// Detaches every node under the mutex and releases them afterwards, so the release
// function (mem_free takes the allocator mutex) never runs under the list mutex.
int clear_with(qv_list* list, qv_list_node_free_fn release) {
  if (list == nullptr) return kQvListNull;
  qv_node* first;
  {
    std::lock_guard lk(list->mutex);
    first = list->head;
    list->head = nullptr;
    list->tail = nullptr;
    list->node_count.store(0, std::memory_order_relaxed);
  }
  while (first) {
    qv_node* next = first->next;
    release(first);
    first = next;
  }
  return 0;
}

qv_list* make_list(qv_list_node_free_fn release) {
  auto* list = new (std::nothrow) qv_list;
  if (list == nullptr) return nullptr;
  list->append = qv_list_append;
  list->remove = qv_list_remove;
  list->insert_after = qv_list_insert_after;
  list->concat = qv_list_concat;
  list->move_range = qv_list_move_range;
  list->clear = qv_list_clear;
  list->count = qv_list_count;
  list->node_free = release;
  g_list_live.fetch_add(1, std::memory_order_relaxed);
  return list;
}

}  // namespace

qv_list* qv_list_new() { return make_list(plain_free); }

qv_list* qv_list_new_tracked() { return make_list(mem_free); }

// The live counter is a diagnostic: it counts every delete, NULL included, as the station
// always has, and warns instead of going below zero.
int qv_list_delete(qv_list* list) {
  live_count_down(g_list_live, "qv_list_delete", 212);
  if (list == nullptr) return kQvListNull;
  qv_list_clear(list);
  delete list;
  return 0;
}

int qv_list_append(qv_list* list, void* node) {
  if (list == nullptr) return kQvListNull;
  if (node == nullptr) return kQvListNoNode;
  std::lock_guard lk(list->mutex);
  append_locked(list, as_node(node));
  return 0;
}

int qv_list_remove(qv_list* list, void* node) {
  if (list == nullptr) return kQvListNull;
  std::lock_guard lk(list->mutex);
  if (node == nullptr || list->head == nullptr) return kQvListNoNode;
  unlink_locked(list, as_node(node));
  return 0;
}

int qv_list_insert_after(qv_list* list, void* after, void* node) {
  if (list == nullptr) return kQvListNull;
  if (node == nullptr) return kQvListNoNode;
  std::lock_guard lk(list->mutex);
  qv_node* n = as_node(node);
  qv_node* a = as_node(after);
  if (a == nullptr) {
    n->prev = nullptr;
    n->next = list->head;
    if (list->head)
      list->head->prev = n;
    else
      list->tail = n;
    list->head = n;
  } else {
    n->prev = a;
    n->next = a->next;
    if (a->next)
      a->next->prev = n;
    else
      list->tail = n;
    a->next = n;
  }
  list->node_count.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// No lock: callers that share the lists hold their own.
int qv_list_concat(qv_list* a, qv_list* b) {
  if (a == nullptr || b == nullptr) return kQvListNull;
  if (a == b || b->head == nullptr) return 0;
  if (a->tail) {
    a->tail->next = b->head;
    b->head->prev = a->tail;
  } else {
    a->head = b->head;
  }
  a->tail = b->tail;
  a->node_count.fetch_add(b->node_count.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
  b->head = nullptr;
  b->tail = nullptr;
  b->node_count.store(0, std::memory_order_relaxed);
  return 0;
}

// A range of one node cannot be moved (first == last is refused).
int qv_list_move_range(qv_list* list, void* first, void* last, qv_list* dest) {
  if (list == nullptr || dest == nullptr) return kQvListNull;
  if (first == nullptr || last == nullptr || first == last) return kQvListBadRange;
  qv_node* node = as_node(first);
  qv_node* end = as_node(last);
  while (node) {
    qv_node* next = node->next;
    qv_list_remove(list, node);
    qv_list_append(dest, node);
    if (node == end) break;
    node = next;
  }
  return 0;
}

int qv_list_clear(qv_list* list) {
  if (list == nullptr) return kQvListNull;
  return clear_with(list, list->node_free ? list->node_free : plain_free);
}

uint32_t qv_list_count(qv_list* list) {
  return list ? list->node_count.load(std::memory_order_relaxed) : 0;
}

int qv_list_clear_free(qv_list* list) { return clear_with(list, mem_free); }

int qv_list_live_count() { return g_list_live.load(std::memory_order_relaxed); }
