// win_test_mode: the station's side of the factory rig's test-mode protocol (port 8400). The
// server posts each command as a MSG_TEST_MODE sub-command; this screen runs the test on the
// devices, shows it and answers the rig through reply_pc.
// win_product_config: status screen of a production configuration tool (MSG_PRODUCT_CONFIG).
#pragma once

struct WINDOW_T;

extern const WINDOW_T win_test_mode;
extern const WINDOW_T win_product_config;

// The test-mode server's entry box ("starting the test" under "notice", 10 ticks) whose next window is win_test_mode.
void test_mode_show_entry_box();

// Tests: the audio test's loop-test state (TTT_IDLE without a record or outside the screen).
int test_mode_audio_state();
