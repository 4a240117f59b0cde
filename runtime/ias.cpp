// The "ias" registry of named memory locations.
#include "runtime/ias.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

namespace {

// List node from the plain heap.
struct ias_node {
  // The list walks cast each node back to ias_node, so prev and next must stay the first two
  // fields, ahead of entry.
  ias_node* prev;
  ias_node* next;
  IAS_T* entry;
};

std::mutex g_ias_mutex;  // the list pointer and walks over it
// Created at the first successful entry allocation; delete_ias_list empties it but keeps it for
// later registrations.
qv_list* g_ias_list = nullptr;

}  // namespace

void ias_print_default(void* address, int value) {
  debug_printf("arg=%p, value = %d(0x%X)\r\n", address, value, static_cast<unsigned>(value));
}

namespace {

IAS_T* register_with(const char* name, void* address, uint32_t size, ias_print_fn print) {
  const char* shown = name ? name : "";
  std::lock_guard lk(g_ias_mutex);
  // Entries come from mem_new and nodes from malloc, and each is released with its own allocator's
  // free.
  auto* entry = static_cast<IAS_T*>(mem_new("ias", sizeof(IAS_T)));
  if (entry != nullptr) {
    std::memset(entry, 0, sizeof *entry);
    // The entry was zeroed and at most 49 characters are copied into the 50-byte name, so the last
    // byte stays 0 and a longer name is cut.
    std::strncpy(entry->name, shown, kIasNameMax);
    entry->address = address;
    entry->size = size;
    entry->size2 = size;
    entry->zero = 0;
    entry->print = print;
  }
  if (entry != nullptr && g_ias_list == nullptr) g_ias_list = qv_list_new();
  // No node is allocated unless both the entry and the list exist, so every failure reaches the
  // one cleanup below.
  auto* node = static_cast<ias_node*>(entry && g_ias_list ? std::malloc(sizeof(ias_node)) : nullptr);
  if (node == nullptr) {
    // When the entry was made but the list or node was not, the entry is released so it does not
    // leak.
    mem_free(entry);
    debug_printf(">cant register ias:%s\r\n", shown);
    return nullptr;
  }
  node->prev = nullptr;
  node->next = nullptr;
  node->entry = entry;
  qv_list_append(g_ias_list, node);
  debug_printf(">register ias[%s] success!\r\n", entry->name);
  return entry;
}

void ias_print_nothing(void*, int) {}

}  // namespace

IAS_T* register_ias(const char* name, void* address, uint32_t size) {
  return register_with(name, address, size, ias_print_default);
}

IAS_T* register_ias_quiet(const char* name, void* address, uint32_t size) {
  return register_with(name, address, size, ias_print_nothing);
}

void delete_ias_list() {
  std::lock_guard lk(g_ias_mutex);
  if (g_ias_list == nullptr) return;
  // Takes nodes from the head until none remain; freeing each entry invalidates every pointer
  // ias_get returned.
  while (g_ias_list->head != nullptr) {
    auto* node = reinterpret_cast<ias_node*>(g_ias_list->head);
    qv_list_remove(g_ias_list, node);
    mem_free(node->entry);
    std::free(node);
  }
}

uint32_t ias_count() {
  std::lock_guard lk(g_ias_mutex);
  return g_ias_list ? qv_list_count(g_ias_list) : 0;
}

IAS_T* ias_get(uint32_t index) {
  std::lock_guard lk(g_ias_mutex);
  if (g_ias_list == nullptr) return nullptr;
  // Linear walk in append order: index 0 is the first registration, and an index at or past the
  // count gives nullptr.
  uint32_t i = 0;
  for (qv_node* n = g_ias_list->head; n != nullptr; n = n->next, ++i)
    if (i == index) return reinterpret_cast<ias_node*>(n)->entry;
  return nullptr;
}
