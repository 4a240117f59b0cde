// Icons of a window and the icon list that moves the focus between them with the keypad:
// "w" and "s" move, "#" clicks the focused icon, "1" to "9" click the first to ninth.
#pragma once

#include <atomic>
#include <cstdint>

struct qv_list;
struct ICON_T;

// What an icon's action is asked to do.
constexpr uint32_t ICON_FOCUS = 1;
constexpr uint32_t ICON_UNFOCUS = 2;
constexpr uint32_t ICON_CLICK = 3;

struct ICON_ACTION_T {
  uint32_t code;  // ICON_FOCUS, ICON_UNFOCUS or ICON_CLICK
  uint32_t key;   // the key character that caused it
};

// One selectable icon of a window (constant tables behind the window's record).
struct ICON_T {
  uint32_t id;
  uint32_t row;     // top pixel row
  uint32_t col;     // left pixel column
  uint32_t width;
  uint32_t height;
  void (*action)(const ICON_T* icon, ICON_ACTION_T* act);
};

// An item of the list (tracked block "icon item"): links, then a copy of the icon.
struct ICON_ITEM_T {
  ICON_ITEM_T* prev;
  ICON_ITEM_T* next;
  ICON_T icon;
};

struct ICON_LST_T {
  int32_t selected;  // id of the selected icon
  int32_t count;
  qv_list* list;
};

ICON_LST_T* icon_lst_new();
int icon_lst_add(ICON_LST_T* list, const ICON_T* icon);
ICON_LST_T* icon_lst_create(const ICON_T* table, int n);
int icon_lst_delete(ICON_LST_T* list);
ICON_ITEM_T* get_icon_by_id(ICON_LST_T* list, int id);
int icon_on_key(ICON_LST_T* list, int key);
