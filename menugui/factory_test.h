// The factory test menu of the installer's configuration menu and its device tests.
#pragma once

#include <cstdint>

struct WINDOW_T;

constexpr const char* kFactoryMenu = "win_factroy_test";

extern const WINDOW_T win_factroy_test;
extern const WINDOW_T win_talktone_testing;
extern const WINDOW_T win_display_testing;
extern const WINDOW_T win_key_test;
extern const WINDOW_T win_video_testing;
extern const WINDOW_T win_output_test;
extern const WINDOW_T win_ringtone_test;
// Opened only from the console.
extern const WINDOW_T win_led_test;
extern const WINDOW_T win_aging_test;
extern const WINDOW_T win_ring_test;
// Developer windows that nothing opens.
extern const WINDOW_T win_ui_make;
extern const WINDOW_T win_picture_show;

// Factory defaults (after the installer confirmed them): the customisation files go, the
// configuration is rebuilt, and within the start-up window the cards and short codes too.
// Files are removed and copied in place of the old shell commands.
void factory_defaults_apply();

// The display test's step (0..6) and tick counter (1..5), which outlive a visit (tests).
int display_test_step();
void display_test_reset();
