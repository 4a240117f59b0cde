// Doubly linked list with its own mutex, the container under the tracked allocator, the
// thread registry, the destructor registry, form widgets and list-view items.
//
// A node is any record that begins with two pointers, prev and next (declare it with a
// qv_node as its first member, or two pointers of its own type). The list does not own what
// follows them. The list knows how its nodes are released (node_free): `clear` hands each
// node to it, so a list of tracked blocks is never freed with the plain heap.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct qv_node {
  qv_node* prev;
  qv_node* next;
};

struct qv_list;

using qv_list_node_free_fn = void (*)(void* node);

struct qv_list {
  qv_node* head = nullptr;
  qv_node* tail = nullptr;
  std::atomic<uint32_t> node_count{0};  // read without the mutex by `count`
  std::mutex mutex;  // append, remove, insert_after and clear take it

  int (*append)(qv_list* list, void* node) = nullptr;
  int (*remove)(qv_list* list, void* node) = nullptr;
  int (*insert_after)(qv_list* list, void* after, void* node) = nullptr;
  int (*concat)(qv_list* a, qv_list* b) = nullptr;
  int (*move_range)(qv_list* list, void* first, void* last, qv_list* dest) = nullptr;
  int (*clear)(qv_list* list) = nullptr;
  uint32_t (*count)(qv_list* list) = nullptr;

  // How `clear` releases a node: the plain heap (free) unless the owner says otherwise.
  qv_list_node_free_fn node_free = nullptr;
};

// Result codes of the list operations.
constexpr int kQvListNull = 8;       // no list
constexpr int kQvListNoNode = 9;     // remove: no node, or the list is empty
constexpr int kQvListBadRange = 10;  // move_range: first/last missing or equal

qv_list* qv_list_new();
// A list whose nodes are tracked blocks (mem_new): `clear` releases them with mem_free.
qv_list* qv_list_new_tracked();
int qv_list_delete(qv_list* list);

int qv_list_append(qv_list* list, void* node);
int qv_list_remove(qv_list* list, void* node);
int qv_list_insert_after(qv_list* list, void* after, void* node);
int qv_list_concat(qv_list* a, qv_list* b);
int qv_list_move_range(qv_list* list, void* first, void* last, qv_list* dest);
int qv_list_clear(qv_list* list);
uint32_t qv_list_count(qv_list* list);
// Like clear, but every node is released with mem_free (nodes that are tracked blocks).
int qv_list_clear_free(qv_list* list);

// Number of live list objects.
int qv_list_live_count();
