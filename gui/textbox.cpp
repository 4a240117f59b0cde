// Textbox widget.
#include "gui/textbox.h"

#include <cstring>
#include <new>

#include "gui/lcd.h"
#include "gui/widget.h"
#include "runtime/log.h"
#include "runtime/mem.h"

std::atomic<int> textbox_count{0};

namespace {

// Where the label goes in the box for a text of w x h pixels.
void place_label(TEXTBOX_T* box, int w, int h) {
  label_place_in_box(box->label, box->top, box->left, box->bottom, box->right, box->align, w, h);
}

bool is_phrase_font(uint16_t font) { return font == FONT_PHRASE_24 || font == FONT_PHRASE_16; }

}  // namespace

TEXTBOX_T* textbox_new(int top, int left, int bottom, int right) {
  void* mem = mem_new("textbox", sizeof(TEXTBOX_T));
  if (!mem) return nullptr;
  auto* box = new (mem) TEXTBOX_T{};
  // The default style is the 24-pixel phrase font, text colour 0xFFFF, LCD_COLOR_KEY background
  // and spacing 2. The label starts 5 pixels inside the top-left corner until set_text places it.
  const FONT_ATTR_T style{FONT_PHRASE_24, 0xFFFF, LCD_COLOR_KEY, 2};
  box->label = label_new(nullptr, top + 5, left + 5, &style);
  // When the label cannot be made, the box block is freed before widget_count_up, so textbox_count
  // is unchanged.
  if (!box->label) {
    mem_free(box);
    return nullptr;
  }
  box->type = WIDGET_TEXTBOX;
  // Style -1 falls to the default case of textbox_draw: a plain outline.
  box->style = -1;
  box->alpha = 32;
  box->color = 0x051F;
  box->top = top;
  box->left = left;
  box->bottom = bottom;
  box->right = right;
  box->align = 1;
  box->visible = 1;
  box->input_mode = 1;
  box->draw = textbox_draw;
  box->set_text = textbox_settext;
  box->layout = textbox_layout;
  box->input = textbox_input;
  widget_count_up(textbox_count);
  return box;
}

int textbox_settext(TEXTBOX_T* box, const char* text) {
  if (!box) return -1;
  LABEL_T* label = box->label;
  // A failed label update returns -1 with the placement untouched. NULL text is handed to the
  // label, but the label is not placed again.
  if (label->set_text(label, text) != 0) return -1;
  if (!text) return 0;
  int w = 0, h = 0;
  switch (label->style.font) {
    case FONT_16: h = 16; break;
    case FONT_24: h = 24; break;
    case FONT_48: h = 48; break;
    case FONT_DIGIT_30:
    case FONT_DIGIT_12:
    // All three digit fonts are given the same height of 45.
    case FONT_DIGIT_24: h = 45; break;
    case FONT_32: h = 32; break;
    case FONT_PHRASE_24:
    case FONT_PHRASE_16:
      // Phrase fonts take both width and height from font_phrase_size. If it fails, 0 is still
      // returned and the label stays where it was.
      if (font_phrase_size(label->style.font, label->text, &w, &h) != 0) {
        debug_printf("error return\r\n");
        return 0;
      }
      break;
    default:
      return 0;  // no size known: the label stays where it is
  }
  // Every other font measures its width with lcd_text_width from the label's actual text.
  if (!is_phrase_font(label->style.font)) w = lcd_text_width(label->text, &label->style);
  place_label(box, w, h);
  return 0;
}

int textbox_layout(TEXTBOX_T* box, int top, int left, int bottom, int right) {
  if (!box) return -1;
  box->top = top;
  box->left = left;
  box->bottom = bottom;
  box->right = right;
  LABEL_T* label = box->label;
  int w = 0, h = 0;
  switch (label->style.font) {
    // Width is estimated from the character count: FONT_16 uses 8 pixels a character, so 5
    // characters give 40 x 16. FONT_24 and FONT_48 use 12. Any other font keeps the new rectangle
    // but does not move the label.
    case FONT_16: w = label->length * 8, h = 16; break;
    case FONT_24: w = label->length * 12, h = 24; break;
    case FONT_48: w = label->length * 12, h = 48; break;
    case FONT_PHRASE_24:
    case FONT_PHRASE_16:
      if (!label->text || font_phrase_size(label->style.font, label->text, &w, &h) != 0) return 0;
      break;
    default:
      return 0;
  }
  place_label(box, w, h);
  return 0;
}

int textbox_input(TEXTBOX_T* box, int key) {
  if (!box) return 0;
  const bool digit = key >= '0' && key <= '9';
  // Masked entry (passwords): the digits typed never reach a log.
  if (!(digit && box->input_mode == 0)) debug_printf("textbox_input ........%c\r\n", key);
  // Only modes 0 (masked) and 1 take keys; in any other mode keys are logged and ignored.
  if (box->input_mode != 0 && box->input_mode != 1) return 0;
  if (digit) {
    char add[2] = {static_cast<char>(key), 0};
    // In masked mode with a mask character set, the mask is stored instead of the digit. With mask
    // 0, the digit itself is stored.
    if (box->input_mode == 0 && box->mask) add[0] = box->mask;
    textbox_append_text(box, add);
  } else if (key == '*') {
    // "*" removes the last character. Every other key is ignored.
    if (box->label->text && box->label->length > 0) textbox_backspace(box);
  }
  return 0;
}

int textbox_append_text(TEXTBOX_T* box, const char* text) {
  if (!box || !text) return -1;
  const char* old = box->label->text;
  if (!old) {
    debug_printf("textbox->text->text==NULL\r\n");
    old = "";
  }
  char joined[kTextboxInputMax + 1];
  const size_t have = std::strlen(old);
  // A text that is already full returns 0 unchanged. A longer addition is cut to what fits, so the
  // joined text never exceeds kTextboxInputMax characters and always fits in joined.
  if (have >= kTextboxInputMax) return 0;  // full: the text stays
  size_t add = std::strlen(text);
  if (have + add > kTextboxInputMax) add = kTextboxInputMax - have;
  std::memcpy(joined, old, have);
  std::memcpy(joined + have, text, add);
  joined[have + add] = 0;
  return box->set_text(box, joined);
}

int textbox_backspace(TEXTBOX_T* box) {
  if (!box) return -1;
  if (!box->label->text) {
    debug_printf("error textbox->text->text==NULL\r\n");
    return -1;
  }
  char cut[kTextboxInputMax + 1];
  size_t n = std::strlen(box->label->text);
  if (n == 0) return 0;
  // Capping n at kTextboxInputMax + 1 keeps the n - 1 copied bytes within cut. A text longer than
  // the limit comes back as its first kTextboxInputMax characters.
  if (n > kTextboxInputMax) n = kTextboxInputMax + 1;
  std::memcpy(cut, box->label->text, n - 1);
  cut[n - 1] = 0;
  return box->set_text(box, cut);
}

int textbox_draw(TEXTBOX_T* box) {
  if (!box || box->visible <= 0) return 0;
  LABEL_T* label = box->label;
  // Style 0 is an alpha fill, 1 has no frame, 2 is a rounded alpha fill, 3 is an outline with
  // wrapped text, 4 is four separate lines, and any other style is an outline.
  switch (box->style) {
    case 0:
      lcd_fill_rect_alpha(box->top, box->left, box->bottom, box->right, box->color, box->alpha);
      break;
    case 1:
      break;
    case 2:
      lcd_fill_round_rect_alpha(box->top, box->left, box->bottom - box->top,
                                box->right - box->left, box->color, box->alpha, 1);
      break;
    case 3:
      // Multi-line text inside an outline: the label's text, not the label itself.
      lcd_draw_rect(box->top, box->left, box->bottom, box->right, box->color);
      if (label->text)
        lcd_draw_text_box(box->top + 3, box->left + 3, box->bottom - 1, box->right - 1,
                          label->text, &label->style);
      // Style 3 returns here, so label->draw is not called and the text is not drawn a second
      // time.
      return 0;
    case 4:
      lcd_draw_line(box->top, box->left, box->top, box->right, box->color);
      lcd_draw_line(box->top, box->left, box->bottom, box->left, box->color);
      lcd_draw_line(box->bottom, box->left, box->bottom, box->right, box->color);
      lcd_draw_line(box->top, box->right, box->bottom, box->right, box->color);
      break;
    default:
      lcd_draw_rect_size(box->top, box->left, box->right - box->left, box->bottom - box->top,
                         box->color);
      break;
  }
  label->draw(label);
  return 0;
}

int textbox_delete(TEXTBOX_T* box) {
  if (!box) return -1;
  // The label is owned by the box and is freed with it.
  label_delete(box->label);
  mem_free(box);
  widget_count_down(textbox_count, "textbox_delete", __LINE__);
  return 0;
}
