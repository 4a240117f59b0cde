// The hardware watchdog of the board ("/dev/watchdog") and the MCU's watchdog.
//
// Start-up kicks between its steps; from then on the window-manager thread kicks on every
// fifth tick (watchdog_tick), so that thread is the one the watchdog supervises: when it stops
// taking ticks, the board resets after the driver's time-out.
#pragma once

#include <sys/time.h>

// Opens "/dev/watchdog" write-only and keeps the descriptor; ends the program with status 1
// when it cannot be opened. The time-out is the driver's.
void arm_watchdog_init();

// One keep-alive of the hardware watchdog (when open) and of the MCU watchdog (when started).
void watchdog_feed();

// Called on every MSG_TICK of the window-manager thread: every fifth call (500 ms) kicks both
// watchdogs and prints ">wtd timeout: %ld\r\n" when 800 ms or more passed since the previous
// kick of this loop, measured on the monotonic clock (setting the clock is no stall).
void watchdog_tick();

// b minus a in milliseconds.
long time_diff_ms(const struct timeval* a, const struct timeval* b);

// The MCU link installs its keep-alive (mcu_watchdog_feed) when it starts the MCU watchdog;
// from then on every kick also feeds the MCU. nullptr stops feeding it.
void watchdog_set_mcu_feed(void (*mcu_watchdog_feed)());

// Tests and orderly shutdown: closes the descriptor and resets the tick counter.
void watchdog_close();
