// The station's 100 ms heartbeat.
//
// On the board and in a running station, tick_wait() returns every 100 ms of the monotonic
// clock. Tests switch to the manual source first: then tick_wait() returns only when the
// test calls tick_step(), so a 30-second time-out is 300 steps and takes microseconds.
#pragma once

#include <cstdint>

constexpr int kTickMs = 100;

// Switch to the manual source (tests). Call before anything waits for a tick.
void tick_use_manual();
// Back to the real 100 ms source.
void tick_use_real();
bool tick_is_manual();

// Consumer side (one thread: the station's tick thread). Blocks until the next tick and
// returns the number of ticks delivered since start, or -1 once tick_shutdown() was called.
int64_t tick_wait();

// Manual source: delivers n ticks one at a time. Each tick is handed over only when the
// consumer is waiting, and tick_step returns once the consumer has taken the last tick and
// come back to wait for the next (so the work of that tick, on the consumer's thread, is done).
void tick_step(unsigned n = 1);

// Wakes the consumer for good (tick_wait returns -1); for orderly test shutdown.
void tick_shutdown();
// Undo tick_shutdown (a test fixture that starts a new consumer).
void tick_reset();
