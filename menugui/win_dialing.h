// The dialing windows: the visitor types a room number (win_dialing, any dialing mode but
// 10) or a short code (win_dialing_shortcode, mode 10); the window checks it, turns it into
// the 6-byte address of the flat, asks call control to call it and opens the calling window.
//
// A unit door station ('2') serves one building unit: the visitor types only the room. Any
// other kind dials like a perimeter-gate station: the visitor also types building and unit.
// An entry left alone for 5 s is dialled as if "#" had been pressed.
#pragma once

#include <cstdint>

struct WINDOW_T;
struct qv_msg;

extern const WINDOW_T win_dialing;
extern const WINDOW_T win_dialing_shortcode;
// The sibling model's room entry: building and unit in one field, its own room rules.
extern const WINDOW_T win_dialing_dulvin;

int dialing_on_create(const WINDOW_T* previous);
int dialing_on_run(qv_msg* message);
const WINDOW_T* dialing_on_destroy();
int dialing_shortcode_on_create(const WINDOW_T* previous);
int dialing_shortcode_on_run(qv_msg* message);
const WINDOW_T* dialing_shortcode_on_destroy();

// The seven-character short code of the last room found on a unit door station, shown by
// the calling and talking windows (8 characters and a NUL).
extern char shortcode_call_speak[9];

// Requests of the short-code worker made by the dialing window (28 bytes, message type 1).
//   offset size
//   0      1    command: 3 room within the own unit, 4 building, unit and room
//   1      1    length, 28
//   2      2    not used
//   4      4    short code (signed, host order)
//   8      20   not used by these two commands
constexpr uint8_t SHORTCODE_GET_ROOM = 3;
constexpr uint8_t SHORTCODE_GET_ADDR = 4;
constexpr int kShortcodeRequestSize = 28;

// Asks the short-code worker (message type 1) to look the code up; where the station runs
// no worker, the request is logged and dropped.
void dial_ask_shortcode(uint8_t command, int32_t code);

// Answers of the short-code worker (MSG_BG2UI subtypes).
constexpr uint8_t BG2UI_SHORTCODE_ROOM = 16;     // room of the own unit found
constexpr uint8_t BG2UI_SHORTCODE_ADDR = 17;     // building, unit and room found
constexpr uint8_t BG2UI_SHORTCODE_UNKNOWN = 18;  // not found, or no short-code database

// Ticks after the last key at which the entry is dialled by itself (5 s).
constexpr uint32_t kDialIdleTicks = 50;

// Posts a "#" key to the window queue, which the window handles like a pressed "#". It is
// the window's own key (kWinKeyOwn): it does not hold off the idle return.
void post_hash_key();

struct FORM_T;
struct TEXTBOX_T;

// The digit entry line of both dialing windows (digit pictures, alpha 20, spacing 1), added
// to the form with the frame style; empty.
TEXTBOX_T* dial_add_entry(FORM_T* form, int top, int left, int bottom, int right, int style);

// The digits waiting in call_number_buf when a dialing window opens (the digit that opened it,
// or the room typed after "*" on the idle screen), entered one by one through the window's own
// key handling: the buffer is emptied first. The keys typed while the window opened reach it
// after these, from the window manager.
void dial_take_pending_digits(void (*take)(char));

// Asks call control to call the address (MSG_CALLOUT) and opens the calling window.
void dial_call_address(const uint8_t address[6]);

// A dialing window that has dialled is on its way to the calling window. It dials once: a
// second "#" (its own after the last digit and the visitor's, typed at once) or a second
// answer of the short-code worker calls nobody again. The keys typed after the dial are the
// calling window's: the window manager holds them for it, and asks for the calling window
// again when a message box dropped the switch.
struct DIAL_SWITCH_T {
  bool dialled;  // the call was asked for
};
// A new window: nothing dialled.
void dial_switch_reset(DIAL_SWITCH_T* s);
// Asks call control to call the address and asks for the calling window.
void dial_switch_call(DIAL_SWITCH_T* s, const uint8_t address[6]);
