// The start-up record of the main program: which stages of start-up have finished, and the
// hand-over from the start-up sequence (main thread) to the window manager.
//
// Each word has one writer and is read by polling from other threads. The words are atomics:
// a plain store polled from another thread is a data race, and the release store of `all`
// also publishes everything start-up built before it to the thread that sees SYS_READY.
#pragma once

#include <atomic>
#include <cstdint>

// Value of word `all` once start-up is complete.
constexpr uint32_t SYS_READY = 1;

// Polls of the ready hand-over: one a second, so start-up must end within about a minute of
// the window manager's start.
constexpr int kSystemReadyPolls = 59;

//   word  name        set by
//   0     display     system_init, framebuffer and refresh device open
//   1     ui          the window manager once start-up is seen complete (input posts events
//                     only while it is 1)
//   2     filesystem  system_init, file-system check passed
//   3, 4  (unused, always 0)
//   5     fm1188      the voice-processor driver when its set-up succeeded
//   6     timer       Timer_Init
//   7     (unused, always 0)
//   8     audio_in    the capture start-up
//   9     config      system_init, configuration and video block ready
//   10    watchdog    system_init, hardware watchdog open
//   11    all         system_init, its very last step (SYS_READY)
struct SYSTEM_STATE_T {
  std::atomic<uint32_t> display{0};
  std::atomic<uint32_t> ui{0};
  std::atomic<uint32_t> filesystem{0};
  std::atomic<uint32_t> reserved3{0};
  std::atomic<uint32_t> reserved4{0};
  std::atomic<uint32_t> fm1188{0};
  std::atomic<uint32_t> timer{0};
  std::atomic<uint32_t> reserved7{0};
  std::atomic<uint32_t> audio_in{0};
  std::atomic<uint32_t> config{0};
  std::atomic<uint32_t> watchdog{0};
  std::atomic<uint32_t> all{0};
};
static_assert(sizeof(SYSTEM_STATE_T) == 12 * sizeof(uint32_t), "twelve 32-bit words");
// The polled words must not take locks. On the PC they are lock-free by instruction; the
// board's ARM926 (ARMv5TE) has no exclusive load/store, so read-modify-writes go through the
// kernel's user helpers (compare-and-swap, barrier), which every ARMv5 Linux kernel maps and
// which take no lock, while loads and stores stay single word accesses. The compiler knows
// this for the target, though is_always_lock_free (the lock-free-everywhere promise of the
// instruction set alone) is false there.
static_assert(__atomic_is_lock_free(sizeof(uint32_t), nullptr),
              "polled words must not take locks");

extern SYSTEM_STATE_T system_state;

// Every word back to 0 (first step of start-up; tests).
void system_state_clear();

// Last step of start-up: `all` := SYS_READY, published to the threads that poll it.
void system_state_set_ready();

// True once `all` holds SYS_READY.
bool system_state_ready();

// The window manager's wait for the end of start-up: up to 59 polls, each kicks the watchdog,
// sleeps one second and prints "%d. system_state.all = %d !\n" (polls left, counting down).
// At SYS_READY it prints "ui:system_state.all==SYS_READY,count = %d;\n", sets word ui, kicks
// the watchdog and returns 0. When the 59th poll still finds start-up running it prints
// "error! win_main count = %d;\n" and ends the program with status 1.
int system_wait_ready();

// Tests: the one-second pause of system_wait_ready (nullptr restores the real one).
void system_wait_ready_set_sleep(void (*sleep_one_second)());

// Ends the program at once with the status, after flushing stdio. Used for the fatal ends
// of start-up and operation once threads run: exit() would run the destructors of objects
// that those threads are still using.
[[noreturn]] void system_exit(int status);

// The end of the program after a factory reset: sleeps 3 s, so that the last box is seen,
// then system_exit(status); the launcher counts the end and starts the program again.
constexpr unsigned kExitDelaySeconds = 3;
[[noreturn]] void system_exit_delayed(int status);
// Tests: the pause of system_exit_delayed, given the seconds (nullptr restores sleep(3)).
void system_exit_delayed_set_sleep(void (*pause_seconds)(unsigned));
