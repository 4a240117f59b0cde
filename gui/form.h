// A screen of the station: a full-screen background picture plus the widgets drawn over it
// in list order. A form owns every widget added to it and frees them with itself (a message
// box excepted: its runner frees it).
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/photo.h"

struct qv_list;
struct qv_msg;
struct qv_button;
struct NUMERIC_T;

struct FORM_T {
  uint16_t* background;  // the form's own copy of its picture (block "form file")
  qv_list* buttons;      // nodes PHOTO_NODE_T (block "form res:button")
  qv_list* photos;       // "form res:photo"
  qv_list* numerics;     // "form res:numeric"
  qv_list* widgets;      // "form res:<type code>"
  int (*show)(FORM_T* form);
  int (*load)(FORM_T* form, const char* path);
  int (*on_key)(FORM_T* form, qv_msg* message);
  int (*add_button)(FORM_T* form, qv_button* button);
  int (*add_photo)(FORM_T* form, PHOTO_T* photo);
  int (*add_numeric)(FORM_T* form, NUMERIC_T* numeric);
  int (*add_res)(FORM_T* form, void* widget);
};

extern std::atomic<int> form_count;

// A form over the raw full-screen picture at path ("./Resources/img/404.bin" stands in for
// a missing one). NULL when a block cannot be had or no picture can be read.
FORM_T* form_new(const char* path);
// Frees the form and everything it holds. -1 for NULL, else 0.
int form_delete(FORM_T* form);
// Background, photos and widgets into the back buffer, then the refresh hook.
int form_show(FORM_T* form);
// The same without the refresh hook.
int form_paint(FORM_T* form);
// Another raw full-screen picture as the background. 0 or -1.
int form_load(FORM_T* form, const char* path);
// A MSG_KEY message: "@" saves a screenshot while the service screen's switch is on; the key
// goes to every input textbox and every listview, in list order. The last result.
int form_on_key(FORM_T* form, qv_msg* message);
int form_add_button(FORM_T* form, qv_button* button);
int form_add_photo(FORM_T* form, PHOTO_T* photo);
int form_add_numeric(FORM_T* form, NUMERIC_T* numeric);
int form_add_res(FORM_T* form, void* widget);

// Set once at start-up by the window code above the toolkit:
// the message box's exec, which a form runs when it meets a box among its widgets;
void form_set_messagebox_exec(int (*exec)(void* box));
// the service screen's screenshot switch (get_screenshot_flag) and the current window's name.
void form_set_screenshot_source(int (*flag)(void), const char* (*window_name)(void));
