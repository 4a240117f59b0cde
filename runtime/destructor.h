// Destructor registry: named clean-up callbacks. A screen that keeps its form (or other
// objects) alive beyond its window registers a callback under its window name and removes
// it when it leaves, running it or not; the idle screen runs and removes every callback
// still registered, which frees the forms of windows left by the idle return.
#pragma once

#include <cstdint>

// Called as destructor(param, 0, 0).
using destructor_fn = void (*)(void* param, void* arg1, void* arg2);

constexpr int kDesNameMax = 48;  // longer names are registered as "name_size_too_long"

// Tracked block "des_info".
struct des_info {
  char name[kDesNameMax + 1];
  void* creator;
  void* param;
  destructor_fn destructor;
};

// Tracked block "des_node": a qv_list node.
struct des_node {
  des_node* prev;
  des_node* next;
  des_info* info;
};

// Start-up: creates the registry. 0, or -1 when the list cannot be made (a second call
// keeps the registry it has and returns 0).
int destructor_list_init();

// Appends a callback (the same name may be registered more than once). 0, or -1 when the
// destructor is NULL, the registry is missing or memory is short.
int destructor_register(const char* name, void* creator, void* param, destructor_fn destructor);
// Removes the first entry of that name, calling destructor(param, 0, 0) first when call is
// not 0. 0, or -1 (NULL name, not found).
int destructor_unregister(const char* name, int call);
// The same, matching the callback.
int destructor_unregister_by_func(destructor_fn destructor, int call);
// Calls and removes every entry, in registration order. Returns the number called.
int destructor_unregister_all();
// Prints every entry and the count.
void show_destructor_list();
// Number of registered entries.
uint32_t destructor_list_count();
// Orderly end and tests: frees every entry without calling it and deletes the registry
// (destructor_list_init makes a new one).
void destructor_list_delete();
