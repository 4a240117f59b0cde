// win_call (win_call.cpp): the call while it rings (whom the station calls, a 30-second countdown), and
// win_speaking (win_speaking.cpp): the talk (the other side, a 120-second countdown).
//
// Call control drives both: it posts the countdown seconds (MSG_BG2UI subtype 3), opens the
// talk window when the callee picks up, and ends the call with its own message boxes over
// win_home. In both "*" hangs up and a card held to the reader is judged as on every
// screen. The window manager never leaves them for its idle return.
#pragma once

#include <cstdint>

struct WINDOW_T;
struct qv_msg;
struct TEXTBOX_T;

extern const WINDOW_T win_call;
extern const WINDOW_T win_speaking;

int call_on_create(const WINDOW_T* previous);
int call_on_run(qv_msg* message);
const WINDOW_T* call_on_destroy();
int speaking_on_create(const WINDOW_T* previous);
int speaking_on_run(qv_msg* message);
const WINDOW_T* speaking_on_destroy();

// Subtypes of MSG_BG2UI the two windows take.
constexpr uint8_t BG2UI_COUNTDOWN = 3;        // byte 2: seconds left
constexpr uint8_t BG2UI_SHORTCODE_OF_PEER = 19;  // bytes 2..5: the peer's short code, big-endian

// The widgets of the windows (NULL while the window is not shown): tests read them.
extern TEXTBOX_T* call_count_box;
extern TEXTBOX_T* call_unit_box;
extern TEXTBOX_T* call_room_box;
extern TEXTBOX_T* talk_count_box;
extern TEXTBOX_T* talk_unit_box;
extern TEXTBOX_T* talk_room_box;
// Ticks win_call has counted in the idle call state during the call it shows.
extern uint32_t call_standby_ticks;
