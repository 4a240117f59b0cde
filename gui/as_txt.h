// Scrolling text over a saved piece of the screen (a ticker). No screen of the station
// uses it.
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/label.h"

struct AS_TXT_T {
  int32_t type;        // WIDGET_AS_TXT
  int32_t style;       // frame style (-1 at creation)
  int32_t alpha;
  uint16_t color;
  int32_t top;
  int32_t left;
  int32_t bottom;
  int32_t right;
  LABEL_T* label;      // owned; drawn by as_txt_label_draw
  int32_t align;
  int32_t visible;
  char mark;           // "*"
  int32_t text_width;  // pixels
  int32_t scroll;
  uint16_t* saved;     // back-buffer pixels under the box (block "as_buf")
  int32_t saved_width;   // size of the saved piece: the box at creation (a later layout
  int32_t saved_height;  // moves the box, not what was saved)
  int (*draw)(AS_TXT_T* t);
  int (*set_text)(AS_TXT_T* t, const char* text);
  int (*layout)(AS_TXT_T* t, int top, int left, int bottom, int right);
};

extern std::atomic<int> as_txt_count;
// The column window of the text: left and right of the last as_txt made.
extern int as_txt_window_left;
extern int as_txt_window_right;

AS_TXT_T* as_txt_new(int top, int left, int bottom, int right);
int as_txt_set_text(AS_TXT_T* t, const char* text);
int as_txt_layout(AS_TXT_T* t, int top, int left, int bottom, int right);
int as_txt_draw(AS_TXT_T* t);
int as_txt_label_draw(LABEL_T* label);
// Moves the text n pixels to the left (back to the right edge once it has left the box),
// draws and refreshes the screen.
int as_txt_scroll(AS_TXT_T* t, int n);
int as_txt_delete(AS_TXT_T* t);
