// The window manager: one thread, win_main, owns the screen.
//
// Every window of the station is a constant WINDOW_T record with three callbacks. win_main
// receives the window messages of win_msg_q (runtime/win_msg.h), hands them to the current
// window, switches windows when asked, returns to the idle window after 30 idle seconds and
// handles a few messages itself: posted message boxes, call events that must open the
// calling window, new logo and background notices, the idle return. The window callbacks,
// and all drawing after start-up, run on win_main; other threads only post messages.
//
// Ways for a window to leave: goto_window(W); next_window := W and post MSG_WIN_DESTROY
// (resets the idle count); next_window := W and this_form_exit := 1, which takes effect
// after the message now being handled.
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/font.h"
#include "runtime/win_msg.h"

struct qv_msg;
struct FORM_T;
struct MESSAGEBOX_T;

struct WINDOW_T {
  const char* name;  // "win_" and the window's name
  // The window becomes current. previous: the old window (switch by leaving), what the old
  // window's on_destroy returned (MSG_WIN_GOTO), win_home (idle return), NULL (first window).
  int (*on_create)(const WINDOW_T* previous);
  // A message for the window. The payload belongs to win_main, which frees it afterwards.
  int (*on_run)(qv_msg* message);
  // The window is left: the window to show next, NULL for win_home. As a rule next_window.
  const WINDOW_T* (*on_destroy)();
};

// The windows the window manager names itself; the screens install them before win_main
// starts. home must be set; an unset first window starts with home.
struct WIN_SPECIAL_T {
  const WINDOW_T* first;            // win_first_boot_multi_language
  const WINDOW_T* home;             // win_home
  const WINDOW_T* call;             // win_call
  const WINDOW_T* speaking;         // win_speaking
  const WINDOW_T* device_property;  // win_device_property (call control names it)
};
void win_set_windows(const WIN_SPECIAL_T& windows);
WIN_SPECIAL_T win_windows();

// ---- window-manager globals (written and read on win_main unless stated) ----------------
extern std::atomic<const WINDOW_T*> current_window;  // never NULL once running
extern std::atomic<const WINDOW_T*> next_window;     // any thread (goto_window)
extern std::atomic<uint32_t> this_form_exit;         // 1: leave after this message
extern FORM_T* this_form;                            // the current window's form
extern std::atomic<uint8_t> idle_timeout_off;        // not 0: no idle return
// The callee digits, or "CALLMG", shown by win_call; filled before win_call opens.
constexpr int kCallNumberBufSize = 20;
extern char call_number_buf[kCallNumberBufSize];
extern std::atomic<uint8_t> call_addr_kind;          // address kind of the last call event
extern FONT_ATTR_T default_font_attr;                // font 4, black, transparent, spacing 2
// A message object made once at start (dummy_msg_init, logging "dummy_msg new OK!" or
// "dummy_msg NULL"); win_dummy_window posts it to the window queue. NULL until made.
extern qv_msg* dummy_msg;
void dummy_msg_init();

// Idle return: a window other than win_home, win_call and win_speaking is left for win_home
// on the tick after this many ticks without a key, card or window change.
constexpr uint32_t kWinIdleTicks = 300;

// ---- posting ---------------------------------------------------------------------------
// Posts MSG_WIN_SHOW_MSGBOX {next, box}: win_main runs the built box modally, deletes it and
// goes to next. 0; -1 when it could not be posted (the box then stays the caller's).
int win_show_msgbox(MESSAGEBOX_T* box, const WINDOW_T* next);
// A posted box that closed an open yes/no box: the window manager shows it as soon as the
// message now being handled is done, ahead of the keys still queued (so the keys meant for
// it reach it). Called by the box on the thread that drains the queue.
void win_defer_msgbox(MESSAGEBOX_T* box, const WINDOW_T* next);
// next_window := window, then MSG_WIN_SELF_DESTROY (carrying the window and the number of the
// request). Any thread; the switch happens on win_main. Another thread asking for win_home
// while it is shown has it shown again instead (see win_rebuilding); a request that thread
// made before never lands over it. A new request of the window thread for another window than
// the one it asked for before drops the keys held for that one.
void goto_window(const WINDOW_T* window);
// next_window := window, then MSG_WIN_DESTROY (the idle count restarts).
void win_leave_to(const WINDOW_T* window);
// next_window := window, then MSG_WIN_GOTO carrying it.
void win_goto_msg(const WINDOW_T* window);

// Keys typed while a window is on its way. Once the current window has asked for the next
// one (goto_window or win_leave_to on the window thread), every key that reaches the window
// thread is held back and goes, unchanged and in the order typed, to the window the switch
// opens; the window being left sees none of them. A switch message dropped by a message box
// is posted again on the first tick counted after the request (or at the first key typed after
// the box), unless a newer switch was asked for since; a switch message older than the newest
// request is dropped.
//
// The key the current window is handling goes on to the window it has just asked for, as
// that window's first key (before those typed after it). Window thread only.
void win_pass_key_on();
// A message box dropped this switch message: when it was the current window's request, the
// first key typed after the box asks for that window again at once (unless a newer switch was
// asked for since), if no tick has done so before. A dropped rebuild of the idle screen is
// asked for again once the box has closed. Window thread only.
void win_switch_dropped(const qv_msg* msg);
// A held key for a window that has landed, in the order typed: into gets it as a MSG_KEY
// (its buffer allocated with alloc_buf); false when none is due. The thread that drains the
// queue (a message box takes held keys before the queue's own).
bool win_take_held_key(qv_msg* into);

// True while the window manager makes the shown idle screen again only to show something new
// (a new time, message, logo or background: MSG_TIMEUP_30S with kTimeupRebuildHome): its
// on_create keeps what the keys typed on it so far mean. False for every other creation, the
// idle return included. Window thread only.
bool win_rebuilding();

// ---- the thread -----------------------------------------------------------------------
// Thread entry, started with the event threads at start-up: creates win_msg_q (key 3211) and
// its message objects, waits for the end of start-up, marks the user interface ready, opens
// the first window and runs the message loop. Ends the program with status 1 when the queue
// cannot be made or start-up does not end. Returns only after win_main_shutdown.
void* win_main(void* arg);

// A console key feeder (no path of the station starts it): each character read from standard
// input, newlines skipped, is posted as MSG_KEY with the character as a 1-byte payload.
void* key_msg_feeder(void* arg);

// What the window manager needs from subsystems it cannot include. Each slot is filled at
// start-up by its owner; an empty slot is skipped.
struct WIN_HOOKS_T {
  // The day/night decision of the ambient light, on every MSG_TICK.
  void (*ambient_light_detection)();
  // True while an indoor unit monitors the camera (call state STA_MONITORSTAT).
  bool (*monitoring)();
  // A key pressed while monitoring: hang up (MSG_HANDUP), or for "$" hang up and call the
  // guard unit (MSG_HANDUP_AND_CALL with GuardUnit_Addr). The key then reaches the window,
  // unless it is "$".
  void (*monitor_hangup)(char key);
  // True while the current call is a transferred or an intercepted call: its call events
  // are taken over by the window manager.
  bool (*call_taken_over)();
};
void win_set_hooks(const WIN_HOOKS_T& hooks);
WIN_HOOKS_T win_get_hooks();

// ---- tests and orderly shutdown --------------------------------------------------------
// True while win_main is being ended: an open message box returns at the next message.
bool win_main_stopping();
// Ends win_main (and any box it runs) after the message it handles now; removes win_msg_q
// and frees the window manager's message objects. The caller joins the thread.
void win_main_shutdown();
