// The station's clock: read, set, the default time at start-up, and the display date (Persian
// when the language is Persian). The clock is the board's (board_clock_get/set).
#pragma once

#include <sys/time.h>

#include <cstddef>

// Local date and time; weekday 0 = Sunday.
struct SYSTIME_T {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int weekday;
};

// Reads the local time; the record is also kept as the last reading (systime_last).
SYSTIME_T systime_read();
SYSTIME_T systime_last();

// Sets the clock to the local time given; up to three attempts. 0, or -1 when every attempt
// failed (the date does not exist or the clock refused it).
int systime_set(int year, int month, int day, int hour, int minute, int second);

// Local date for the screens: year, month and day in the Persian calendar when the language
// index is 8. Also kept as the last display reading (systime_display_last).
SYSTIME_T systime_read_for_display();
SYSTIME_T systime_display_last();

// Start-up: clock to 2016-01-01 00:00:00, startup_window_flag of Local to 1, and a one-shot
// timer of 300 ticks (clear_boot_window_flag) that clears it again. Without a free timer the
// flag stays 0 (logged): the window would otherwise never close.
void set_default_time();
// The timer callback of set_default_time.
void clear_boot_window_flag();

// Time of day of the station's clock.
void get_time_now(struct timeval* tv);

// The text of the kernel's version line that begins 16 characters after its first "#", up to
// the line end, into out (size bytes, NUL-terminated). 0, or -1 (out unchanged) when the
// version cannot be read or has no such text.
int get_kernel_version(char* out, size_t size);
