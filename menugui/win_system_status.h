// The hidden service windows: run-time figures and switches (win_system_status, opened by the
// idle screen's service code), the thread list and input/output states
// (win_system_status_v2) and the debug-variable list (win_ias).
#pragma once

#include <cstdint>

struct WINDOW_T;

extern const WINDOW_T win_system_status;
extern const WINDOW_T win_system_status_v2;
extern const WINDOW_T win_ias;

// Prints the toolkit's live object counters and the memory list to the debug console, as
// the service screen does when it opens (the settings menu does too).
void system_status_print_counters();

// The service screen's screenshot switch: 1 while "@" saves a screenshot (form_on_key asks).
int get_screenshot_flag();

// ---- shown by the service screen (tests) --------------------------------------------------
// The camera brightness level (0..7) and the two sensor pairs it asks for.
uint8_t system_status_level();
void system_status_sensor_pairs(uint8_t level, uint8_t out[4]);
// "启动时间:%d天 %02d时%02d分%02d秒" of an uptime in seconds, as GB2312.
void system_status_uptime_text(long uptime, char* out, unsigned size);
// Resets the switches that outlive a visit (screenshot off, level 7): tests.
void system_status_reset();
// Whether the live microphone view's recorder still runs: tests.
bool system_status_view_running();
