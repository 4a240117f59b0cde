// Textbox: a box drawn in one of several frame styles with a label inside; also the
// station's text-entry field (digits typed, "*" deletes).
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/label.h"

// Text an entry textbox holds at most, in characters.
constexpr int kTextboxInputMax = 49;

struct TEXTBOX_T {
  int32_t type;          // WIDGET_TEXTBOX
  int32_t style;         // frame style (-1 at creation): see textbox_draw
  int32_t alpha;         // 0 to 32
  uint16_t color;        // frame or fill colour, RGB565
  int32_t top;
  int32_t left;
  int32_t bottom;
  int32_t right;
  LABEL_T* label;        // owned: carries the text and its style
  int32_t align;         // 0 left (2 pixels in), 1 centred, other: the box's top-left corner
  int32_t visible;
  char mask;             // 0 = none; in input mode 0 typed digits show as this character
  int32_t input_enable;  // 1: the form passes keys to the textbox
  int32_t input_mode;    // 1 plain digits, 0 masked digits
  int (*draw)(TEXTBOX_T* box);
  int (*set_text)(TEXTBOX_T* box, const char* text);
  int (*layout)(TEXTBOX_T* box, int top, int left, int bottom, int right);
  int (*input)(TEXTBOX_T* box, int key);
};

extern std::atomic<int> textbox_count;

TEXTBOX_T* textbox_new(int top, int left, int bottom, int right);
// Sets the text (NULL clears it) and places the label in the box by its alignment.
// 0, or -1 when no block.
int textbox_settext(TEXTBOX_T* box, const char* text);
int textbox_layout(TEXTBOX_T* box, int top, int left, int bottom, int right);
int textbox_input(TEXTBOX_T* box, int key);
int textbox_append_text(TEXTBOX_T* box, const char* text);
int textbox_backspace(TEXTBOX_T* box);
int textbox_draw(TEXTBOX_T* box);
int textbox_delete(TEXTBOX_T* box);
