// Scrolling text widget.
#include "gui/as_txt.h"

#include <new>

#include "gui/lcd.h"
#include "gui/widget.h"
#include "runtime/mem.h"

std::atomic<int> as_txt_count{0};
// Every label drawn through as_txt_label_draw clips to these columns, so an earlier widget's text
// is clipped to the columns of a later one.
int as_txt_window_left = 0;
int as_txt_window_right = 0;

namespace {

// Where the label goes in the window for a text of w x h pixels.
void place(AS_TXT_T* t, int w, int h) {
  label_place_in_box(t->label, t->top, t->left, t->bottom, t->right, t->align, w, h);
}

}  // namespace

// Steps run in order: the widget block, the saved pixel buffer, then the label; a failure in any
// of them frees what was taken and returns null.
AS_TXT_T* as_txt_new(int top, int left, int bottom, int right) {
  if (right <= left || bottom <= top) return nullptr;
  void* mem = mem_new("as_txt", sizeof(AS_TXT_T));
  if (!mem) return nullptr;
  auto* t = new (mem) AS_TXT_T{};
  // For a box with left 10, right 110, top 20, bottom 60: 100 x 40 = 4000 pixels, 8000 bytes.
  const size_t pixels = size_t(right - left) * size_t(bottom - top);
  t->saved = static_cast<uint16_t*>(mem_new("as_buf", pixels * sizeof(uint16_t)));
  const FONT_ATTR_T style{FONT_16, 0xF800, LCD_COLOR_KEY, 2};
  t->label = t->saved ? label_new(nullptr, top + 5, left + 5, &style) : nullptr;
  if (!t->label) {
    mem_free(t->saved);
    mem_free(t);
    return nullptr;
  }
  // The label's own draw is replaced, so the text is clipped to the window columns.
  t->label->draw = as_txt_label_draw;
  t->saved_width = right - left;
  t->saved_height = bottom - top;
  // Copies the screen under the box as it is now, row by row with stride saved_width; frame style
  // 1 puts it back later.
  for (int r = 0; r < t->saved_height; ++r)
    for (int c = 0; c < t->saved_width; ++c)
      t->saved[size_t(r) * t->saved_width + c] = lcd_get_pixel(top + r, left + c);
  t->type = WIDGET_AS_TXT;
  t->style = -1;
  t->alpha = 10;
  t->color = rgb888_to_rgb565(0x191970);
  t->top = top;
  t->left = left;
  t->bottom = bottom;
  t->right = right;
  t->align = 1;
  t->visible = 1;
  t->mark = '*';
  t->draw = as_txt_draw;
  t->set_text = as_txt_set_text;
  t->layout = as_txt_layout;
  as_txt_window_left = left;
  as_txt_window_right = right;
  widget_count_up(as_txt_count);
  return t;
}

int as_txt_set_text(AS_TXT_T* t, const char* text) {
  if (!t) return -1;
  if (t->label->set_text(t->label, text) != 0) return -1;
  // With a null text the label is cleared and the placement stays as it was.
  if (!text) return 0;
  int h;
  // Only these three fonts get a measured width; any other font keeps the earlier text_width and
  // placement.
  switch (t->label->style.font) {
    case FONT_16: h = 16; break;
    case FONT_24: h = 24; break;
    case FONT_48: h = 48; break;
    default: return 0;
  }
  t->text_width = lcd_text_width(t->label->text, &t->label->style);
  place(t, t->text_width, h);
  return 0;
}

int as_txt_layout(AS_TXT_T* t, int top, int left, int bottom, int right) {
  if (!t) return -1;
  t->top = top;
  t->left = left;
  t->bottom = bottom;
  t->right = right;
  const uint16_t font = t->label->style.font;
  // The width here is estimated as characters times a fixed cell, not measured: 10 characters in
  // FONT_24 give 120 x 24; any font other than FONT_16 and FONT_24 is taken as 48 high.
  const int cell = font == FONT_16 ? 8 : 12;
  const int h = font == FONT_16 ? 16 : font == FONT_24 ? 24 : 48;
  place(t, t->label->length * cell, h);
  return 0;
}

int as_txt_label_draw(LABEL_T* label) {
  if (!label || label->visible <= 0) return 0;
  if (!label->text) return -1;
  const uint16_t font = label->style.font;
  // Digit fonts draw nothing; every other font is drawn as FONT_16, keeping the label's colours.
  if (font == FONT_DIGIT_30 || font == FONT_DIGIT_12 || font == FONT_DIGIT_24) return 0;
  FONT_ATTR_T style = label->style;
  style.font = FONT_16;
  lcd_draw_text_clip(as_txt_window_left, as_txt_window_right - 1, label->row, label->col,
                     label->text, &style);
  return 0;
}

int as_txt_draw(AS_TXT_T* t) {
  if (!t || t->visible <= 0) return 0;
  const int w = t->right - t->left;
  const int h = t->bottom - t->top;
  switch (t->style) {
    case 0:
      lcd_fill_rect(t->top, t->left, t->bottom, t->right, t->color);
      break;
    case 1:
      // The saved piece, cut to the box: never more than was saved.
      lcd_draw_bitmap_area(t->top, t->left, t->bottom, t->right, t->saved_height,
                           t->saved_width, t->saved);
      break;
    case 2:
      lcd_fill_round_rect_alpha(t->top, t->left, h, w, t->color, t->alpha, 1);
      break;
    // The -1 style set at creation lands here: an outline in the widget's colour.
    default:
      lcd_draw_rect_size(t->top, t->left, w, h, t->color);
      break;
  }
  t->label->draw(t->label);
  return 0;
}

int as_txt_scroll(AS_TXT_T* t, int n) {
  if (!t || n == 0) return 0;
  t->label->col -= n;
  // With left 10 and text_width 100, the text wraps to the right edge once col drops below -90; a
  // negative n moves it right, with no wrap on that side.
  if (t->left - t->label->col > t->text_width) t->label->col = t->right;
  t->draw(t);
  if (vpost.refresh) vpost.refresh();
  return 0;
}

int as_txt_delete(AS_TXT_T* t) {
  if (!t) return -1;
  // The label is owned, so it goes first; the saved buffer and block follow, then the live count
  // drops.
  label_delete(t->label);
  mem_free(t->saved);
  mem_free(t);
  widget_count_down(as_txt_count, "as_txt_delete", __LINE__);
  return 0;
}
