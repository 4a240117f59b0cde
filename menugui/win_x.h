// win_home: the idle window, the screen a visitor finds.
//
// The keypad is a small command line here: a digit starts dialing a room, "$" calls the
// guard, a lone "#" held for about a second opens the public-password window (at once when a
// digit follows: the door code starts there), "#" then "*" the installer login (the keys typed
// before it is there are its first keys), "*" then "#"
// the resident-password window, and the service code the hidden service screen. Cards held
// to the reader are judged here. Once a second the screen shows the state of the Ethernet
// link and, when the station's own IPv4 address is taken by another device, an
// address-conflict warning. After 30 s without a key or card the
// backlight is dimmed. The window manager falls back to this window whenever a window is
// left without a successor and on every idle return, so its on_create also frees the forms
// of the windows that were left without their on_destroy.
#pragma once

#include <cstdint>

struct WINDOW_T;
struct qv_msg;

extern const WINDOW_T win_home;

// States of the key command line.
enum : uint32_t {
  HOME_IDLE = 0,        // nothing typed
  HOME_HASH = 1,        // "#" typed first: public password pending
  HOME_STAR = 2,        // an entry beginning with "*" (resident password or service code)
  HOME_DIALING = 3,     // a digit was typed and the dialing window was asked for
  HOME_HASH_ENTRY = 4,  // an entry beginning with "#" that is not the installer login
};

// Where the screen shows the command line being typed (top, left, bottom, right); nothing is
// drawn there while the line is empty. The station's tools read it off the panel.
struct HomeEntryPlace {
  int top, left, bottom, right;
};
constexpr HomeEntryPlace kHomeEntryPlace{220, 180, 260, 300};

int home_on_create(const WINDOW_T* previous);
int process_input(qv_msg* message);
const WINDOW_T* home_on_destroy();

// Clears the entry line, returns to HOME_IDLE and shows "function disabled" (text 1) for
// 10 ticks; when a window switch is pending the window then leaves for it.
void show_function_disabled();

// The link query socket, opened once for the life of the program: 0 (also when it is
// already open), or -2 ("Cannot get control socket") when no socket can be had.
int open_link_socket();
// Ethernet link of "eth0": 0 up, -1 no link, -3 the interface cannot tell, -2 the query
// failed ("Cannot get link status").
int get_link_status();

// What the idle screen shows now (tests and the service screens).
uint32_t home_key_state();
// The command line typed so far, as the screen keeps it.
const char* home_entry_text();
// 1 once the backlight has been dimmed.
int home_backlight_dimmed();
