// Start-up record and the ready hand-over to the window manager.
#include "runtime/system_state.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/log.h"
#include "runtime/watchdog.h"

// Holds the start-up record, each word an atomic. system_state_clear zeroes them all; the ready
// side stores SYS_READY into all with release order, and system_wait_ready polls all once a second
// with acquire order, feeding the watchdog each round. Once ready it sets ui to 1. The one-second
// sleep and the exit pause go through atomic function pointers so tests can replace them; nullptr
// restores the real sleep.
SYSTEM_STATE_T system_state;

namespace {

void sleep_one_second() { ::sleep(1); }

std::atomic<void (*)()> g_sleep{sleep_one_second};

void pause_seconds_real(unsigned seconds) { ::sleep(seconds); }

std::atomic<void (*)(unsigned)> g_exit_pause{pause_seconds_real};

}  // namespace

void system_state_clear() {
  for (std::atomic<uint32_t>* w :
       {&system_state.display, &system_state.ui, &system_state.filesystem,
        &system_state.reserved3, &system_state.reserved4, &system_state.fm1188,
        &system_state.timer, &system_state.reserved7, &system_state.audio_in,
        &system_state.config, &system_state.watchdog, &system_state.all})
    w->store(0, std::memory_order_relaxed);
}

void system_state_set_ready() { system_state.all.store(SYS_READY, std::memory_order_release); }

bool system_state_ready() {
  return system_state.all.load(std::memory_order_acquire) == SYS_READY;
}

int system_wait_ready() {
  // Each poll that does not find SYS_READY lowers count, and reaching 0 ends the program with
  // status 1. With count 3, polls see 3, 2 and 1, and the exit follows the third failed poll.
  int count = kSystemReadyPolls;
  for (;;) {
    watchdog_feed();
    g_sleep.load()();
    const uint32_t all = system_state.all.load(std::memory_order_acquire);
    debug_printf("%d. system_state.all = %d !\n", count, static_cast<int>(all));
    if (all == SYS_READY) {
      debug_printf("ui:system_state.all==SYS_READY,count = %d;\n", count);
      break;
    }
    if (--count == 0) {
      debug_printf("error! win_main count = %d;\n", count);
      system_exit(1);
    }
  }
  system_state.ui.store(1, std::memory_order_release);
  watchdog_feed();
  return 0;
}

void system_wait_ready_set_sleep(void (*sleep_one_second_fn)()) {
  g_sleep.store(sleep_one_second_fn ? sleep_one_second_fn : sleep_one_second);
}

void system_exit(int status) {
  // std::_Exit runs no atexit handlers and flushes no stdio buffers, so every output stream is
  // flushed here first.
  std::fflush(nullptr);
  std::_Exit(status);
}

void system_exit_delayed(int status) {
  g_exit_pause.load()(kExitDelaySeconds);
  system_exit(status);
}

void system_exit_delayed_set_sleep(void (*pause_seconds)(unsigned)) {
  g_exit_pause.store(pause_seconds ? pause_seconds : pause_seconds_real);
}
