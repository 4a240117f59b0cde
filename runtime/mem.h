// Tracked allocator: named heap blocks kept in one list with running statistics, so that
// the service screen can show what is allocated.
//
// Every block is one plain-heap allocation: a MEM_HEAD_T header, then the caller's data.
// The header is padded so that the data is aligned for any type.
#pragma once

#include <cstddef>
#include <cstdint>

struct qv_list;

constexpr size_t kMemNameSize = 24;  // 23 characters and the NUL

struct alignas(alignof(std::max_align_t)) MEM_HEAD_T {
  MEM_HEAD_T* prev;  // list links first: the header is a qv_list node
  MEM_HEAD_T* next;
  char name[kMemNameSize];
  uint32_t size;  // requested size
  void* data;     // the caller's part, right after the header
};
static_assert(sizeof(MEM_HEAD_T) % alignof(std::max_align_t) == 0,
              "data behind the header must be aligned for any type");

struct MEM_STATS_T {
  uint32_t new_action_count;
  uint32_t free_action_count;
  uint32_t not_free_count;
  uint32_t new_total_size;
  uint32_t free_total_size;
  uint32_t not_free_size;
};

// Start-up: the allocator mutex, mem_list and cleared statistics. 0, or -1 without a list.
int mem_list_init();
// A named block of size bytes, or NULL (name longer than 23 characters, no memory, or
// mem_list_init not run).
void* mem_new(const char* name, size_t size);
// Releases a block from mem_new; NULL is ignored.
void mem_free(void* data);

void mem_show_stats();
void mem_list_show();
// Prints one block and copies its name (24 bytes) and size; -1 for NULL.
int mem_get_info(void* data, char* name_out, uint32_t* size_out);
void mem_show_block(void* data);

// Snapshot of the six counters (tests, the service screen).
MEM_STATS_T mem_get_stats();
// Number of live blocks and the sum of their sizes, as mem_list_show counts them.
uint32_t mem_live_blocks();
uint32_t mem_live_size();
// The list of live headers (iteration only under the caller's care).
qv_list* mem_get_list();

// Copies len bytes between addr and a caller's buffer, under the allocator mutex, only when
// [addr, addr + len) lies inside the data of one live block; 0, or -1 (nothing copied). The
// debug console's raw memory rows go through these, so a typed address can never reach
// memory the station does not own or a block another thread is freeing.
int mem_copy_from_block(const void* addr, void* out, size_t len);
int mem_copy_to_block(void* addr, const void* in, size_t len);

// Overwrites n bytes with zeros in a way the compiler keeps even when the memory is never
// read again (a password or code copy about to go out of scope or be freed).
void mem_wipe(void* data, size_t n);
