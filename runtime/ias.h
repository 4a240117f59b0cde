// The "ias" registry: named memory locations with a print callback, which the service
// screens list to show variables.
#pragma once

#include <cstdint>

// Called with the entry's address and a value to show.
using ias_print_fn = void (*)(void* address, int value);

constexpr int kIasNameMax = 49;  // longer names are cut

// A tracked block ("ias").
struct IAS_T {
  char name[kIasNameMax + 1];
  void* address;
  uint32_t size;
  uint32_t size2;  // the size again
  uint32_t zero;
  ias_print_fn print;  // default: ias_print_default
};

// Prints "arg=%p, value = %d(0x%X)\r\n" with the address and the value.
void ias_print_default(void* address, int value);

// Makes an entry with the default printer and appends it, creating the list at the first
// registration. The entry, or NULL (no memory: ">cant register ias:%s\r\n").
IAS_T* register_ias(const char* name, void* address, uint32_t size);
// The same with a print callback that does nothing: the item is listed, "#" on it prints
// nothing.
IAS_T* register_ias_quiet(const char* name, void* address, uint32_t size);
// Frees every entry and node and empties the list.
void delete_ias_list();

// Entries in registration order (the entry stays valid until delete_ias_list).
uint32_t ias_count();
IAS_T* ias_get(uint32_t index);
