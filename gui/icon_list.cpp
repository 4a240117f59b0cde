// Icon list.
#include "gui/icon_list.h"

#include <new>

#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

namespace {

void act(ICON_ITEM_T* item, uint32_t code, int key) {
  if (!item || !item->icon.action) return;
  ICON_ACTION_T a{code, static_cast<uint32_t>(key)};
  item->icon.action(&item->icon, &a);
}

// Moves the focus to `to` from `from`: unfocus the old icon, focus the new one.
void move_focus(ICON_LST_T* list, ICON_ITEM_T* from, ICON_ITEM_T* to, int key) {
  // The selected id changes before either action runs. With a single icon, from and to are the
  // same item, which gets unfocus and then focus.
  list->selected = static_cast<int32_t>(to->icon.id);
  act(from, ICON_UNFOCUS, key);
  act(to, ICON_FOCUS, key);
}

}  // namespace

ICON_LST_T* icon_lst_new() {
  void* mem = mem_new("icon_lst", sizeof(ICON_LST_T));
  if (!mem) return nullptr;
  // Placement-new on the tracked block value-initialises the record, so selected and count start
  // at 0.
  auto* list = new (mem) ICON_LST_T{};
  list->list = qv_list_new_tracked();
  if (!list->list) {
    mem_free(list);
    return nullptr;
  }
  return list;
}

int icon_lst_add(ICON_LST_T* list, const ICON_T* icon) {
  if (!list || !icon) return -1;
  auto* item = static_cast<ICON_ITEM_T*>(mem_new("icon item", sizeof(ICON_ITEM_T)));
  if (!item) return -1;
  *item = ICON_ITEM_T{nullptr, nullptr, *icon};
  qv_list_append(list->list, item);
  ++list->count;
  return 0;
}

ICON_LST_T* icon_lst_create(const ICON_T* table, int n) {
  ICON_LST_T* list = icon_lst_new();
  if (!list) return nullptr;
  // Icons are added in table order. One failed add deletes everything added so far and yields
  // NULL.
  for (int i = 0; i < n; ++i)
    if (icon_lst_add(list, &table[i]) != 0) {
      icon_lst_delete(list);
      return nullptr;
    }
  return list;
}

int icon_lst_delete(ICON_LST_T* list) {
  if (!list) return -1;
  qv_list_delete(list->list);  // frees the items (tracked)
  mem_free(list);
  return 0;
}

ICON_ITEM_T* get_icon_by_id(ICON_LST_T* list, int id) {
  // Ids are compared as uint32_t, so a negative id is refused here rather than converted.
  if (!list || id < 0) {
    debug_printf("get_icon_by_id--->not found!\r\n");
    return nullptr;
  }
  // A linear walk from head along next links; when ids repeat, the first match wins.
  for (auto* item = reinterpret_cast<ICON_ITEM_T*>(list->list->head); item; item = item->next)
    if (item->icon.id == static_cast<uint32_t>(id)) {
      debug_printf("get_icon_by_id--->%d\r\n", id);
      return item;
    }
  debug_printf("get_icon_by_id--->not found!\r\n");
  return nullptr;
}

int icon_on_key(ICON_LST_T* list, int key) {
  if (!list) return 0;
  debug_printf("old selected_icon id = %d\r\n", list->selected);
  auto* head = reinterpret_cast<ICON_ITEM_T*>(list->list->head);
  auto* tail = reinterpret_cast<ICON_ITEM_T*>(list->list->tail);
  switch (key) {
    case 'w': {
      ICON_ITEM_T* cur = get_icon_by_id(list, list->selected);
      // Moving up from the head wraps to the tail. Nothing moves when the selected id names no
      // icon.
      if (cur) move_focus(list, cur, cur->prev ? cur->prev : tail, key);
      break;
    }
    case 's': {
      ICON_ITEM_T* cur = get_icon_by_id(list, list->selected);
      if (cur) move_focus(list, cur, cur->next ? cur->next : head, key);
      break;
    }
    case '#':
      act(get_icon_by_id(list, list->selected), ICON_CLICK, key);
      break;
    default:
      // Digit keys select by id, not position: '1' looks up id 0, '3' id 2. An icon without an
      // action leaves the selection unchanged.
      if (key >= '1' && key <= '9') {
        ICON_ITEM_T* item = get_icon_by_id(list, key - '1');
        if (item && item->icon.action) {
          list->selected = static_cast<int32_t>(item->icon.id);
          act(item, ICON_CLICK, key);
        }
      }
      break;
  }
  return 0;
}
