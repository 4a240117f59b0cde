// Layout check of a form as the screens built it: every text fits the box it is placed in
// (in the current language), every label and textbox stays on the 480x272 panel, and every
// picture fills its box exactly (a focus frame as large as the tile it marks). Read while the
// window thread is idle (after a sync).
#pragma once

#include <string>
#include <vector>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/photo.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/widget.h"
#include "runtime/qv_list.h"

inline bool layout_is_phrase_font(uint16_t font) {
  return font == FONT_PHRASE_24 || font == FONT_PHRASE_16;
}

// Pixel size of a label's text: false when it has none.
inline bool layout_text_size(const LABEL_T* l, int* w, int* h) {
  if (l == nullptr || l->text == nullptr || l->text[0] == '\0') return false;
  if (layout_is_phrase_font(l->style.font))
    return font_phrase_size(l->style.font, l->text, w, h) == 0;
  switch (l->style.font) {
    case FONT_16: *h = 16; break;
    case FONT_24: *h = 24; break;
    default: return false;  // picture digits and large fonts: sized by their screens
  }
  *w = lcd_text_width(l->text, &l->style);
  return true;
}

inline std::string layout_where(const char* what, int top, int left, int bottom, int right,
                                const char* text) {
  return std::string(what) + " (" + std::to_string(top) + "," + std::to_string(left) + "," +
         std::to_string(bottom) + "," + std::to_string(right) + ") \"" + (text ? text : "") +
         "\"";
}

// A textbox overruns when its text is wider than the box, or more than a few pixels higher
// (a glyph cell carries blank rows at its top and bottom).
constexpr int kLayoutHeightSlack = 4;

inline void layout_check_textbox(const TEXTBOX_T* t, std::vector<std::string>* out) {
  int w = 0, h = 0;
  const char* text = t->label ? t->label->text : nullptr;
  if (t->right > LCD_WIDTH || t->bottom > LCD_HEIGHT || t->top < 0 || t->left < 0)
    out->push_back(layout_where("textbox off the panel", t->top, t->left, t->bottom, t->right, text));
  if (!layout_text_size(t->label, &w, &h)) return;
  if (w > t->right - t->left || h > t->bottom - t->top + kLayoutHeightSlack)
    out->push_back(layout_where("text overruns its box", t->top, t->left, t->bottom, t->right,
                                text) +
                   " is " + std::to_string(w) + "x" + std::to_string(h));
}

inline void layout_check_label(const LABEL_T* l, std::vector<std::string>* out) {
  int w = 0, h = 0;
  if (!layout_text_size(l, &w, &h)) return;
  if (l->row < 0 || l->col < 0 || l->row + h > LCD_HEIGHT || l->col + w > LCD_WIDTH)
    out->push_back(layout_where("label off the panel", l->row, l->col, l->row + h, l->col + w,
                                l->text));
}

inline void layout_check_picture(const PICTUREBOX_T* p, std::vector<std::string>* out) {
  if (p->buffer == nullptr || p->mode == 3 || p->box_width <= 0 || p->box_height <= 0) return;
  if (p->width != p->box_width || p->height != p->box_height)
    out->push_back(std::string("picture ") + (p->fname ? p->fname : "?") + " is " +
                   std::to_string(p->width) + "x" + std::to_string(p->height) + " in a box of " +
                   std::to_string(p->box_width) + "x" + std::to_string(p->box_height) +
                   " at (" + std::to_string(p->row) + "," + std::to_string(p->col) + ")");
  if (p->row < 0 || p->col < 0 || p->row + p->box_height > LCD_HEIGHT ||
      p->col + p->box_width > LCD_WIDTH)
    out->push_back(std::string("picture off the panel: ") + (p->fname ? p->fname : "?"));
}

// Every problem of the form's widgets (hidden ones too: they show later).
inline std::vector<std::string> layout_problems(FORM_T* form) {
  std::vector<std::string> out;
  if (form == nullptr || form->widgets == nullptr) return out;
  for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(form->widgets->head); n; n = n->next) {
    if (n->data == nullptr) continue;
    switch (*static_cast<const int32_t*>(n->data)) {
      case WIDGET_TEXTBOX: layout_check_textbox(static_cast<const TEXTBOX_T*>(n->data), &out); break;
      case WIDGET_LABEL: layout_check_label(static_cast<const LABEL_T*>(n->data), &out); break;
      case WIDGET_PICTUREBOX:
        layout_check_picture(static_cast<const PICTUREBOX_T*>(n->data), &out);
        break;
      default: break;
    }
  }
  return out;
}

// Texts drawn over one another: every pair of shown texts (a textbox with text by its box, a
// label by its text) whose areas meet. A glyph cell's blank top and bottom rows may touch a
// neighbour, so rows overlap only beyond half the height slack; boxes side by side may share
// their edge column.
inline std::vector<std::string> layout_overlaps(FORM_T* form) {
  struct Area {
    int top, left, bottom, right;
    std::string where;
  };
  std::vector<Area> areas;
  if (form == nullptr || form->widgets == nullptr) return {};
  for (auto* n = reinterpret_cast<PHOTO_NODE_T*>(form->widgets->head); n; n = n->next) {
    if (n->data == nullptr) continue;
    const int32_t type = *static_cast<const int32_t*>(n->data);
    if (type == WIDGET_TEXTBOX) {
      const auto* t = static_cast<const TEXTBOX_T*>(n->data);
      const char* text = t->label ? t->label->text : nullptr;
      if (t->visible <= 0 || text == nullptr || text[0] == '\0') continue;
      areas.push_back({t->top, t->left, t->bottom, t->right,
                       layout_where("textbox", t->top, t->left, t->bottom, t->right, text)});
    } else if (type == WIDGET_LABEL) {
      const auto* l = static_cast<const LABEL_T*>(n->data);
      int w = 0, h = 0;
      if (l->visible <= 0 || !layout_text_size(l, &w, &h)) continue;
      areas.push_back({l->row, l->col, l->row + h, l->col + w,
                       layout_where("label", l->row, l->col, l->row + h, l->col + w, l->text)});
    }
  }
  constexpr int kSlack = kLayoutHeightSlack / 2;
  std::vector<std::string> out;
  for (size_t i = 0; i < areas.size(); ++i)
    for (size_t j = i + 1; j < areas.size(); ++j) {
      const Area& a = areas[i];
      const Area& b = areas[j];
      if (a.left + 1 < b.right && b.left + 1 < a.right && a.top + kSlack < b.bottom - kSlack &&
          b.top + kSlack < a.bottom - kSlack)
        out.push_back("texts overlap: " + a.where + " and " + b.where);
    }
  return out;
}

inline std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}
