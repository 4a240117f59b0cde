// win_dummy_window: a window that sends itself the window manager's preallocated message
// (dummy_msg) and leaves for the settings menu at the first message it gets.
#pragma once

struct WINDOW_T;

extern const WINDOW_T win_dummy_window;
