// Label widget.
#include "gui/label.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "gui/lcd.h"
#include "gui/picturebox.h"
#include "gui/widget.h"
#include "runtime/log.h"
#include "runtime/mem.h"

// Raised by each successful label_new and lowered by each label_delete.
std::atomic<int> label_count{0};

namespace {

char* copy_text(const char* text, const char* block) {
  // The copy takes n + 1 bytes to keep the terminating zero. NULL when no block can be had.
  const size_t n = std::strlen(text);
  char* copy = static_cast<char*>(mem_new(block, n + 1));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// Digit pictures of the digit fonts: their file for a character ("" draws nothing) and the
// advance of every character.
bool digit_picture(uint16_t font, char c, char* path, size_t size) {
  // All three digit fonts have pictures for digits, and only FONT_DIGIT_12 has one for '/'. Any
  // other character returns false and is left blank.
  if (c >= '0' && c <= '9') {
    switch (font) {
      case FONT_DIGIT_30:
        std::snprintf(path, size, "./Resources/img/digit_%c.ppng", c);
        return true;
      case FONT_DIGIT_12:
        std::snprintf(path, size, "./Resources/img/digit_qel_12x24_%c.ppng", c);
        return true;
      case FONT_DIGIT_24:
        std::snprintf(path, size, "./Resources/img/digit_qel_24x48_%c.ppng", c);
        return true;
    }
    return false;
  }
  if (c == '/' && font == FONT_DIGIT_12) {
    std::snprintf(path, size, "./Resources/img/slash.ppng");
    return true;
  }
  return false;
}

int digit_advance(uint16_t font) {
  switch (font) {
    case FONT_DIGIT_30: return 30;
    case FONT_DIGIT_12: return 12;
    default: return 24;
  }
}

}  // namespace

LABEL_T* label_new(const char* text, int row, int col, const FONT_ATTR_T* style) {
  void* mem = mem_new("label", sizeof(LABEL_T));
  if (!mem) return nullptr;
  auto* label = new (mem) LABEL_T{};
  label->type = WIDGET_LABEL;
  label->visible = 1;
  label->row = row;
  label->col = col;
  label->style = style ? *style : FONT_ATTR_T{FONT_16, 0, LCD_COLOR_KEY, 0};
  label->set_text = label_set_text;
  label->draw = label_draw;
  if (text) {
    label->text = copy_text(text, "label text init");
    // When the text cannot be copied, the record is freed and label_count stays unchanged.
    if (!label->text) {
      mem_free(label);
      return nullptr;
    }
    label->length = static_cast<int32_t>(std::strlen(text));
  }
  widget_count_up(label_count);
  return label;
}

int label_set_text(LABEL_T* label, const char* text) {
  if (!label) return -1;
  // The old text is freed first, so a failed copy below leaves no text and length 0.
  label_free_text(label);
  if (!text) return 0;
  label->text = copy_text(text, "label text");
  if (!label->text) return -1;
  label->length = static_cast<int32_t>(std::strlen(text));
  return 0;
}

void label_free_text(LABEL_T* label) {
  if (!label) return;
  mem_free(label->text);
  label->text = nullptr;
  label->length = 0;
}

int label_draw(LABEL_T* label) {
  // An invisible label returns 0 before its text is checked. A visible one without text returns
  // -1.
  if (!label || label->visible <= 0) return 0;
  if (!label->text) return -1;
  const uint16_t font = label->style.font;
  if (font != FONT_DIGIT_30 && font != FONT_DIGIT_12 && font != FONT_DIGIT_24) {
    lcd_draw_text(label->row, label->col, label->text, &label->style);
    return 0;
  }
  // One picture box is reused: each character's file is loaded into it, then it is moved and
  // drawn, and it is deleted at the end.
  PICTUREBOX_T* pic = picturebox_new("./Resources/img/2.ppng", 0, 0);
  if (!pic) return -1;
  int col = label->col;
  const int step = digit_advance(font) + label->style.spacing;
  char path[64];
  for (const char* c = label->text; *c; ++c) {
    // A character with no picture, or whose file fails to load, still takes its step.
    // FONT_DIGIT_12 with spacing 2 draws "1x3" at col and col+28, leaving col+14 blank.
    if (digit_picture(font, *c, path, sizeof path) && pic->set_image(pic, path) == 0) {
      pic->row = label->row;
      pic->col = col;
      pic->draw(pic);
    }
    col += step;
  }
  picturebox_delete(pic);
  return 0;
}

int label_delete(LABEL_T* label) {
  if (!label) return -1;
  label_free_text(label);
  mem_free(label);
  widget_count_down(label_count, "label_delete", __LINE__);
  return 0;
}

void label_place_in_box(LABEL_T* label, int top, int left, int bottom, int right, int align,
                        int w, int h) {
  // For top 10, bottom 50 and h 24, row_off is (40 - 24) / 2 = 8, giving row 18. A box no taller
  // than h gives row_off 1.
  int row_off = bottom - top > h ? (bottom - top - h) / 2 : 1;
  int col_off;
  if (align == 0) {
    col_off = 2;
  } else if (align == 1) {
    // For left 0, right 200 and w 100, col_off is 50.
    col_off = right - left >= w ? (right - left - w) / 2 : 2;
  } else {
    row_off = col_off = 0;
  }
  label->row = top + row_off;
  label->col = left + col_off;
}
