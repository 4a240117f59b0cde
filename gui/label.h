// Label: one line of text, or a row of digit pictures, at a row and column of the screen.
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/font.h"

struct LABEL_T {
  int32_t type;        // WIDGET_LABEL
  char* text;          // owned GB2312 or decimal text-id string (tracked block), or NULL
  int32_t visible;     // drawn when greater than 0
  int32_t length;      // characters of the text
  int32_t row;
  int32_t col;
  FONT_ATTR_T style;   // held inline
  int (*set_text)(LABEL_T* label, const char* text);
  int (*draw)(LABEL_T* label);
};

extern std::atomic<int> label_count;

// NULL when a block cannot be had. style NULL gives font 0, black on transparent.
LABEL_T* label_new(const char* text, int row, int col, const FONT_ATTR_T* style);
// Replaces the text (NULL leaves none). 0, or -1 when no block (the label then has none).
int label_set_text(LABEL_T* label, const char* text);
void label_free_text(LABEL_T* label);
int label_draw(LABEL_T* label);
int label_delete(LABEL_T* label);

// Places a label holding a text of w x h pixels in the box top/left/bottom/right, as the
// text box and the scrolling text do: centred in height (row 1 when the box is not taller
// than the text); align 0 two columns in, 1 centred in width (two columns in when the text
// is wider than the box); any other align at the box's corner.
void label_place_in_box(LABEL_T* label, int top, int left, int bottom, int right, int align,
                        int w, int h);
