// Registry of the running service threads, listed by the system status screen.
//
// Every service thread registers itself first, with its ids and a short name. Entries are
// tracked blocks named "thread_info", each held by a list node that is a tracked block named
// "pid:<id>"; entries are never removed.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct qv_list;

constexpr int kThreadNameMax = 49;  // longer names are refused

struct thread_info {
  int32_t pid;
  int32_t ppid;
  char name[kThreadNameMax + 1];
};

// Node of the thread list (tracked block "pid:%d").
struct thread_info_node {
  thread_info_node* prev;
  thread_info_node* next;
  thread_info* info;
};

// Start-up: creates the thread list (once). 0, or -1 when no list can be made.
int thread_list_init();

// The thread list, NULL before thread_list_init.
qv_list* thread_list_get();

// Registers a thread. 0; -1 when the name is NULL or has 50 or more characters, an entry
// cannot be allocated, or the thread list does not exist yet (the entry is then freed).
// Prints "thread:%s\r\n" through debug_printf.
int thread_info_add(int32_t pid, int32_t ppid, const char* name);

// What a thread calls first: its own kernel thread id as the pid and the process it belongs
// to as the ppid. Each thread of the station thus shows under an id of its own, as threads
// did under the board's old thread library, where every thread was a process.
int thread_info_add_self(const char* name);

// Number of registered threads.
uint32_t thread_info_count();

// Calls fn for every entry in registration order, under the list's mutex (fn must not
// register threads). Returns the number of entries visited.
uint32_t thread_info_for_each(void (*fn)(const thread_info* info, void* ctx), void* ctx);

// Tests: frees every entry and node and the list itself.
void thread_list_reset();
