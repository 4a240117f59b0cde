// Message box: every notice, warning and confirmation of the station. A full-screen
// translucent picture with a title phrase, a text phrase and up to two button captions,
// shown over the current form and closed by "#" (OK), "*" (cancel) or a time-out.
//
// While open, a box receives from the window queue itself, on the thread that runs it (the
// window manager's, or the main thread during start-up): ticks, keys and further boxes are
// handled by the box; every other window message is dropped (logged), and the window
// manager's own dispatch waits until the box closes. Worker threads never run a box: they
// post one with messagebox_popup.
#pragma once

#include <atomic>
#include <cstdint>

struct TEXTBOX_T;
struct WINDOW_T;

// Results of a box.
constexpr int MSGBOX_OK = 0;         // "#" pressed, or the box's own time-out ran out
constexpr int MSGBOX_CANCEL = -1;    // "*" pressed; also a box that could not be set up
constexpr int MSGBOX_IDLE = -2;      // closed after 300 ticks without a key (no time-out set)

// Box styles (buttons and keys).
constexpr int MSGBOX_YES_NO = 1;     // OK and cancel
constexpr int MSGBOX_OK_ONLY = 3;    // OK only
constexpr int MSGBOX_NO_BUTTON = 6;  // no button: closes by time-out only

// Ticks a box without its own time-out stays open without a key.
constexpr int kMsgboxIdleTicks = 300;

struct MESSAGEBOX_T {
  int32_t type;       // WIDGET_MSGBOX
  int32_t style;      // frame style: 5 as made (see messagebox_exec)
  int32_t alpha;      // face of the drawn frame styles: 28
  uint16_t color;     // 0xF7DE
  int32_t top;        // 120, 6, 360, 266 as made
  int32_t left;
  int32_t bottom;
  int32_t right;
  int32_t box_style;  // MSGBOX_YES_NO, MSGBOX_OK_ONLY, MSGBOX_NO_BUTTON (2 and 4 accepted)
  int32_t timeout;    // ticks; 0: no own time-out
  TEXTBOX_T* title;   // owned
  TEXTBOX_T* text;    // owned
  TEXTBOX_T* ok;      // owned: caption text id 14
  TEXTBOX_T* cancel;  // owned: caption text id 13
  int32_t flag;       // 1 as made
  int32_t visible;    // drawn only when greater than 0
  int (*exec)(MESSAGEBOX_T* box);
  int (*op_none1)(MESSAGEBOX_T* box);
  int (*op_none2)(MESSAGEBOX_T* box);
  int (*set_rect)(MESSAGEBOX_T* box, int top, int left, int bottom, int right);
};

extern std::atomic<int> messagebox_count;

// A box with its four textboxes; the texts are normally text ids in decimal. NULL when a
// block cannot be had (then nothing stays allocated and the counter is unchanged).
MESSAGEBOX_T* messagebox_new(const char* title, const char* text, int box_style);
// Frees the textboxes and the box. -1 for NULL, else 0.
int messagebox_delete(MESSAGEBOX_T* box);
int messagebox_set_rect(MESSAGEBOX_T* box, int top, int left, int bottom, int right);
// Draws the box and runs it modally on the window queue; the result (MSGBOX_*).
int messagebox_exec(MESSAGEBOX_T* box);

// Makes a box of two text ids, runs it modally on the thread that drains the window queue,
// deletes it and returns the result. A box that cannot be made is MSGBOX_CANCEL.
int messagebox_run(int title_id, int text_id, int timeout, int box_style);
// Posts a box to the window manager from any thread; when it closes the window manager goes
// to next (NULL: redraws the current form; win_home: returns home). 0, or -1 when the box
// could not be made or posted (nothing is left allocated).
int messagebox_popup(int title_id, int text_id, int timeout, int box_style, const WINDOW_T* next);
// The same with the one-button style.
int messagebox_popup_info(int title_id, int text_id, int timeout, const WINDOW_T* next);

// Draws the box as it would show (no loop, no refresh): tests and the form painter.
void messagebox_draw(MESSAGEBOX_T* box);

// Tests and orderly shutdown: frees the box picture cached for the run.
void messagebox_cache_free();
