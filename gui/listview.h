// Listview: a scrolling, circular list of textbox rows with one selected row, moved with
// "w" and "s" and clicked with "#".
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/textbox.h"

struct qv_list;

// A row of the list (tracked block "listview item").
struct LISTVIEW_ITEM_T {
  LISTVIEW_ITEM_T* prev;
  LISTVIEW_ITEM_T* next;
  TEXTBOX_T* textbox;
};

struct LISTVIEW_T {
  int32_t type;          // WIDGET_LISTVIEW
  int32_t style;         // 0 selected row highlighted, 1 no highlight
  int32_t visible;
  int32_t top;
  int32_t left;
  int32_t width;
  int32_t row_height;
  char* name;            // owned (block "listview name"), or NULL
  uint16_t bg_color;
  uint16_t sel_color;
  int32_t selected;      // index of the selected row
  int32_t count;         // rows
  int32_t visible_rows;
  int32_t enabled;       // keys are ignored until 1
  int32_t bg_alpha;
  int32_t sel_alpha;
  LISTVIEW_ITEM_T* top_node;  // the row shown first; NULL while empty
  qv_list* items;
  int (*add)(LISTVIEW_T* lv, const char* text);
  int (*draw)(LISTVIEW_T* lv);
  int (*on_key)(LISTVIEW_T* lv, int key, void* argument);
  int (*on_click)(LISTVIEW_T* lv, int key);  // "#"; NULL at creation
};

extern std::atomic<int> listview_count;

LISTVIEW_T* listview_new(const char* name);
int listview_delete(LISTVIEW_T* lv);
int listview_add_item(LISTVIEW_T* lv, const char* text);
int listview_draw(LISTVIEW_T* lv);
int listview_on_key(LISTVIEW_T* lv, int key, void* argument);
// The row at index (0 = first), or NULL.
LISTVIEW_ITEM_T* listview_get_node(LISTVIEW_T* lv, int index);
// The text of that row's textbox, or NULL.
const char* listview_get_item_data(LISTVIEW_T* lv, int index);
// *out := n when `to` is n nodes after `from`, -n when `from` is n nodes after `to`. 0, or
// -1 when they are not in one list.
int list_node_distance(const LISTVIEW_ITEM_T* from, const LISTVIEW_ITEM_T* to, int* out);
