// Tracked allocator: named heap blocks in one list, with running statistics.
#include "runtime/mem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/log.h"
#include "runtime/qv_list.h"

namespace {

// qv_list_append and qv_list_remove take the list's own mutex inside this one, so the order is
// always the allocator mutex, then the list mutex.
std::mutex g_mem_mutex;  // the heap call, mem_list and the statistics
qv_list* g_mem_list = nullptr;
MEM_STATS_T g_stats{};

// Headers come straight from malloc, so free is the release that matches them as the list's
// node_free.
void plain_free(void* p) { free(p); }

// Made once, on first use: a tracked block made before start-up step 5 must still land in
// the list rather than be lost to the statistics. The list never frees its headers itself.
bool ensure_list_locked() {
  // The caller holds g_mem_mutex, so two first callers cannot both create a list.
  if (g_mem_list == nullptr) {
    g_mem_list = qv_list_new();
    if (g_mem_list) g_mem_list->node_free = plain_free;
  }
  return g_mem_list != nullptr;
}

// Valid only for pointers returned by mem_new: the header's size is a multiple of max_align_t, so
// stepping back sizeof(MEM_HEAD_T) lands exactly on the header mem_new wrote.
MEM_HEAD_T* head_of(void* data) {
  return reinterpret_cast<MEM_HEAD_T*>(static_cast<char*>(data) - sizeof(MEM_HEAD_T));
}

void print_block_locked(const MEM_HEAD_T* h) {
  debug_printf("--------------------------------------\r\n");
  // The name is always NUL-terminated: mem_new zero-fills 24 bytes and copies at most 23.
  debug_printf("mem_name\t: %s\r\n", h->name);
  debug_printf("mem_size\t: %d\r\n", static_cast<int>(h->size));
  // Example: data at 0x1000 with size 16 prints [0x1000 --- 0x1010]; the end address is one past
  // the block.
  debug_printf("%p\t: [%p --- %p]\r\n", static_cast<const void*>(h), h->data,
               static_cast<void*>(static_cast<char*>(h->data) + h->size));
  // The picture box keeps its file name in a block of this name; show it, bounded by the
  // block, since nothing guarantees its NUL.
  if (strcmp(h->name, "picbox fname") == 0)
    debug_printf("picbox_fname:%.*s\r\n", static_cast<int>(h->size),
                 static_cast<const char*>(h->data));
  debug_printf("--------------------------------------\r\n");
}

}  // namespace

int mem_list_init() {
  std::lock_guard lk(g_mem_mutex);
  if (!ensure_list_locked()) return -1;
  // Counters start from zero unless blocks are already live (a second call must not
  // leave not_free_size below what is really allocated).
  if (qv_list_count(g_mem_list) == 0) g_stats = MEM_STATS_T{};
  debug_printf("mem_list init OK!\r\n");
  return 0;
}

void* mem_new(const char* name, size_t size) {
  if (name == nullptr) name = "";
  // Checked before the lock: a 23-character name is accepted, a 24-character one is refused.
  if (strlen(name) > kMemNameSize - 1) {
    debug_printf("name too long!\r\n");
    return nullptr;
  }
  // Keeps the header plus data within 32 bits, so h->size holds the requested size exactly and the
  // malloc sum cannot wrap.
  if (size > UINT32_MAX - sizeof(MEM_HEAD_T)) return nullptr;
  std::lock_guard lk(g_mem_mutex);
  if (!ensure_list_locked()) return nullptr;
  void* raw = malloc(sizeof(MEM_HEAD_T) + size);
  if (raw == nullptr) return nullptr;
  auto* h = static_cast<MEM_HEAD_T*>(raw);
  h->prev = nullptr;
  h->next = nullptr;
  memset(h->name, 0, sizeof h->name);
  // No NUL is copied; the memset above supplies it.
  memcpy(h->name, name, strlen(name));
  h->size = static_cast<uint32_t>(size);
  h->data = static_cast<char*>(raw) + sizeof(MEM_HEAD_T);
  // The header itself is the list node, because prev and next are its first members.
  qv_list_append(g_mem_list, h);
  g_stats.new_action_count += 1;
  g_stats.new_total_size += h->size;
  // not_free_size rises here and falls in mem_free; mem_list_init zeroes it only while no block is
  // live.
  g_stats.not_free_size += h->size;
  return h->data;
}

void mem_free(void* data) {
  if (data == nullptr) return;
  MEM_HEAD_T* h = head_of(data);
  std::lock_guard lk(g_mem_mutex);
  g_stats.free_total_size += h->size;
  g_stats.free_action_count += 1;
  // The count is recomputed only here, as news minus frees: 5 news and 2 frees give 3.
  g_stats.not_free_count = g_stats.new_action_count - g_stats.free_action_count;
  g_stats.not_free_size -= h->size;
  // The header is unlinked before it is freed, so a walk of the list under the mutex only sees
  // live headers.
  qv_list_remove(g_mem_list, h);
  free(h);
}

void mem_show_stats() {
  // The counters are copied under the mutex; printing happens after it is released.
  MEM_STATS_T s = mem_get_stats();
  struct {
    const char* label;
    uint32_t value;
  } rows[] = {{"new_action_count:\t", s.new_action_count},
              {"free_action_count:\t", s.free_action_count},
              {"not_free_count:\t", s.not_free_count},
              {"new_total_size:\t", s.new_total_size},
              {"free_total_size:\t", s.free_total_size},
              {">not_free_size:\t", s.not_free_size}};
  // The six rows use colours 2 to 7, each on background 1, and reset after each label.
  int colour = 2;
  for (const auto& r : rows) {
    console_color(colour++, 1);
    debug_printf("%s", r.label);
    console_color(0, 0);
    debug_printf("%ld\r\n", static_cast<long>(r.value));
  }
}

void mem_list_show() {
  std::lock_guard lk(g_mem_mutex);
  debug_printf("\r\n============= MEMORY LIST =============\r\n");
  uint32_t nodes = 0;
  // 64 bits, so the sum of many 32-bit sizes cannot wrap in this report.
  uint64_t sizes = 0;
  if (g_mem_list) {
    for (qv_node* n = g_mem_list->head; n; n = n->next) {
      const auto* h = reinterpret_cast<const MEM_HEAD_T*>(n);
      print_block_locked(h);
      ++nodes;
      sizes += h->size;
    }
  }
  debug_printf("mem nodes = %u\r\n", nodes);
  debug_printf("mem sizes = %llu\r\n", static_cast<unsigned long long>(sizes));
  debug_printf("=======================================\r\n");
}

int mem_get_info(void* data, char* name_out, uint32_t* size_out) {
  if (data == nullptr) return -1;
  std::lock_guard lk(g_mem_mutex);
  const MEM_HEAD_T* h = head_of(data);
  print_block_locked(h);
  // All 24 bytes are copied, so name_out must hold kMemNameSize bytes; the copy is already
  // NUL-terminated.
  if (name_out) memcpy(name_out, h->name, kMemNameSize);
  if (size_out) *size_out = h->size;
  return 0;
}

void mem_show_block(void* data) {
  if (data == nullptr) return;
  std::lock_guard lk(g_mem_mutex);
  print_block_locked(head_of(data));
}

MEM_STATS_T mem_get_stats() {
  std::lock_guard lk(g_mem_mutex);
  return g_stats;
}

uint32_t mem_live_blocks() {
  std::lock_guard lk(g_mem_mutex);
  return g_mem_list ? qv_list_count(g_mem_list) : 0;
}

uint32_t mem_live_size() {
  std::lock_guard lk(g_mem_mutex);
  uint32_t sum = 0;
  if (g_mem_list)
    for (qv_node* n = g_mem_list->head; n; n = n->next)
      sum += reinterpret_cast<const MEM_HEAD_T*>(n)->size;
  return sum;
}

qv_list* mem_get_list() {
  std::lock_guard lk(g_mem_mutex);
  // The lock covers only reading the pointer; walking the list is left to the caller.
  return g_mem_list;
}

namespace {

// The live block whose data holds [addr, addr + len), or NULL; the caller holds g_mem_mutex.
const MEM_HEAD_T* block_holding_locked(uintptr_t addr, size_t len) {
  if (g_mem_list == nullptr || len == 0) return nullptr;
  for (qv_node* n = g_mem_list->head; n; n = n->next) {
    const auto* h = reinterpret_cast<const MEM_HEAD_T*>(n);
    uintptr_t start = reinterpret_cast<uintptr_t>(h->data);
    // Written as subtractions so addr + len is never computed. Example: data at 1000, size 16:
    // addr 1008 with len 8 passes (8 <= 8); with len 9 it fails (8 <= 7 is false).
    if (addr >= start && len <= h->size && addr - start <= h->size - len) return h;
  }
  return nullptr;
}

}  // namespace

int mem_copy_from_block(const void* addr, void* out, size_t len) {
  if (out == nullptr) return -1;
  std::lock_guard lk(g_mem_mutex);
  if (block_holding_locked(reinterpret_cast<uintptr_t>(addr), len) == nullptr) return -1;
  // The copy runs with the mutex still held, and mem_free needs that mutex, so the block cannot be
  // freed during the copy.
  memcpy(out, addr, len);
  return 0;
}

int mem_copy_to_block(void* addr, const void* in, size_t len) {
  if (in == nullptr) return -1;
  std::lock_guard lk(g_mem_mutex);
  if (block_holding_locked(reinterpret_cast<uintptr_t>(addr), len) == nullptr) return -1;
  memcpy(addr, in, len);
  return 0;
}

void mem_wipe(void* data, size_t n) {
  // explicit_bzero is used because a plain memset on memory that is never read again may be
  // optimised away; NULL or zero length does nothing.
  if (data != nullptr && n != 0) explicit_bzero(data, n);
}
