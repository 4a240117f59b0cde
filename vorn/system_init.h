// The start-up sequence of the main program and its thread table.
//
// This sits above every folder of the station (it starts them all), so it is built as a
// library of its own that only the main program and its tests link.
#pragma once

#include <pthread.h>

struct FORM_T;

// The fixed start-up sequence (23 steps), on the main thread. Returns when start-up is
// complete and system_state all holds SYS_READY; fatal failures end the program with
// status 1, a pending kernel update reboots.
void system_init();

// Step 9: the GPIO device and lock, the layout file, then the threads win_main, udp_server,
// thread_card_reader and thread_keypad. A thread that cannot be created ends the program
// with status 1 ("[event]@<name> failed,reason:%s\r\n").
void start_event_threads();

// Step 13: the twenty service threads of the thread table, in slot order. Failures are
// logged one by one; when any of slots 1 to 18 failed, "[error].some threads have failed!"
// and the program ends with status 1 after all twenty attempts. Slots 19 and 20 may fail.
void Thread_Init();

constexpr int kServiceThreads = 20;
constexpr int kServiceThreadsRequired = 18;  // slots 1-18 must start

// One row of the thread table.
struct THREAD_SLOT_T {
  int slot;                   // 1..20
  void* (*entry)(void*);
  const char* fail_text;      // "[event:%d]@...failed\r\n" with the error number
};
// Row of a slot (1..20), or nullptr.
const THREAD_SLOT_T* thread_table_slot(int slot);

// Thread identifiers of the service threads by slot (index 0 unused); main joins some of them.
extern pthread_t service_thread_id[kServiceThreads + 1];

// How start-up creates its threads (pthread_create unless a test puts a failing one here);
// nullptr restores pthread_create.
using startup_thread_create_fn = int (*)(pthread_t* thread, const pthread_attr_t* attr,
                                         void* (*entry)(void*), void* arg);
void startup_set_thread_create(startup_thread_create_fn fn);
int startup_thread_create(pthread_t* thread, void* (*entry)(void*));

// The boot form's show operation: its background over the whole screen, then every widget
// of its list drawn by type (the status marks in the column at 393). The progress bar drawn
// after each redraw brings the screen up to date.
int boot_form_paint(FORM_T* form);
