// Listview widget.
#include "gui/listview.h"

#include <cstring>
#include <new>

#include "gui/lcd.h"
#include "gui/widget.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"

// Count of live list views: raised in listview_new and lowered in listview_delete.
std::atomic<int> listview_count{0};

namespace {

// The items list's head and tail are the nodes appended by listview_add_item, so they are read as
// rows and walked by their next and prev links.
LISTVIEW_ITEM_T* first(LISTVIEW_T* lv) { return reinterpret_cast<LISTVIEW_ITEM_T*>(lv->items->head); }
LISTVIEW_ITEM_T* last(LISTVIEW_T* lv) { return reinterpret_cast<LISTVIEW_ITEM_T*>(lv->items->tail); }

// Counts from the first row along next links; a node not in the list gives 0, the same as the
// first row.
int index_of(LISTVIEW_T* lv, const LISTVIEW_ITEM_T* node) {
  int i = 0;
  for (LISTVIEW_ITEM_T* n = first(lv); n; n = n->next, ++i)
    if (n == node) return i;
  return 0;
}

}  // namespace

// Each failure frees what was made before it and returns NULL; the name is copied with its
// terminator. Value-initialisation leaves enabled, selected, count and top_node at zero, so keys
// are ignored until enabled is set.
LISTVIEW_T* listview_new(const char* name) {
  void* mem = mem_new("listview", sizeof(LISTVIEW_T));
  if (!mem) return nullptr;
  auto* lv = new (mem) LISTVIEW_T{};
  lv->items = qv_list_new_tracked();
  if (!lv->items) {
    mem_free(lv);
    return nullptr;
  }
  if (name) {
    const size_t n = std::strlen(name);
    lv->name = static_cast<char*>(mem_new("listview name", n + 1));
    if (!lv->name) {
      qv_list_delete(lv->items);
      mem_free(lv);
      return nullptr;
    }
    std::memcpy(lv->name, name, n + 1);
  }
  lv->type = WIDGET_LISTVIEW;
  lv->style = 0;
  lv->visible = 1;
  lv->top = 51;
  lv->left = 0;
  lv->width = 272;
  lv->row_height = 40;
  lv->bg_color = 0;
  lv->sel_color = 0x051F;
  lv->visible_rows = 10;
  lv->bg_alpha = 8;
  lv->sel_alpha = 20;
  lv->add = listview_add_item;
  lv->draw = listview_draw;
  lv->on_key = listview_on_key;
  widget_count_up(listview_count);
  return lv;
}

int listview_delete(LISTVIEW_T* lv) {
  if (!lv) return -1;
  // Textboxes are deleted while the nodes still exist, before qv_list_delete frees them.
  for (LISTVIEW_ITEM_T* n = first(lv); n; n = n->next) textbox_delete(n->textbox);
  qv_list_delete(lv->items);  // frees the nodes (tracked)
  mem_free(lv->name);
  mem_free(lv);
  widget_count_down(listview_count, "listview_delete", __LINE__);
  return 0;
}

int listview_add_item(LISTVIEW_T* lv, const char* text) {
  if (!lv) return -1;
  // Each new row is placed by count: with top 51 and row height 40 the third item (count 2) spans
  // rows 131 to 171.
  TEXTBOX_T* box = textbox_new(lv->top + lv->count * lv->row_height, lv->left,
                               lv->top + (lv->count + 1) * lv->row_height, lv->left + lv->width);
  if (!box) return -1;
  box->style = 1;
  box->align = 0;
  box->label->style.spacing = 1;
  auto* node = static_cast<LISTVIEW_ITEM_T*>(mem_new("listview item", sizeof(LISTVIEW_ITEM_T)));
  // On either failure both blocks are freed and count stays unchanged.
  if (!node || box->set_text(box, text) != 0) {
    mem_free(node);
    textbox_delete(box);
    return -1;
  }
  *node = LISTVIEW_ITEM_T{nullptr, nullptr, box};
  qv_list_append(lv->items, node);
  // Only the first row sets the top row; later rows leave the scroll position alone.
  if (lv->count == 0) lv->top_node = node;
  ++lv->count;
  return 0;
}

int listview_draw(LISTVIEW_T* lv) {
  if (!lv || lv->visible <= 0) return 0;
  // The background covers visible_rows rows plus 9 pixels whatever the number of items; style 1
  // uses a fixed alpha of 8.
  lcd_fill_rect_alpha(lv->top, lv->left, lv->top + 9 + lv->visible_rows * lv->row_height,
                      lv->left + lv->width, lv->bg_color, lv->style == 0 ? lv->bg_alpha : 8);
  LISTVIEW_ITEM_T* node = lv->top_node;
  if (!node) return 0;
  int index = index_of(lv, node);
  int row = lv->top;
  const int rows = lv->visible_rows < lv->count ? lv->visible_rows : lv->count;
  for (int i = 0; i < rows; ++i) {
    TEXTBOX_T* box = node->textbox;
    // Rows are laid out again on every draw, one pixel apart, so each textbox follows the scroll
    // position rather than where add_item placed it.
    box->layout(box, row, box->left, row + lv->row_height, box->right);
    if (lv->style == 0 && index == lv->selected) {
      box->style = 0;
      box->color = lv->sel_color;
      box->alpha = lv->sel_alpha;
    } else {
      box->style = 1;
    }
    box->draw(box);
    row += lv->row_height + 1;
    // The list is circular: after the last row the first one follows.
    node = node->next ? node->next : first(lv);
    // index follows the row actually drawn and restarts at 0 after the wrap, so the highlight
    // lands on selected.
    index = node == first(lv) ? 0 : index + 1;
  }
  return 0;
}

int listview_on_key(LISTVIEW_T* lv, int key, void* argument) {
  if (!lv || !lv->enabled) return -1;
  if (lv->count == 0 || !lv->top_node) return 0;
  const int top_index = index_of(lv, lv->top_node);
  switch (key) {
    case 'w':
      if (lv->selected == 0) {
        // Wrapped to the last row: show the last page.
        lv->selected = lv->count - 1;
        // Example: 15 rows, 10 visible: 'w' on row 0 selects row 14 and makes row 5 the top,
        // showing rows 5 to 14.
        const int page_top = lv->count - lv->visible_rows;
        lv->top_node = page_top > 0 ? listview_get_node(lv, page_top) : first(lv);
      } else {
        --lv->selected;
        // Moving above the top row scrolls up by one row.
        if (lv->selected < top_index)
          lv->top_node = lv->top_node->prev ? lv->top_node->prev : last(lv);
      }
      break;
    case 's':
      if (lv->selected < lv->count - 1) {
        ++lv->selected;
        // Scrolls down by one once the selection passes the last visible row; 's' on the last row
        // goes back to row 0 with the first page.
        if (lv->selected - top_index >= lv->visible_rows)
          lv->top_node = lv->top_node->next ? lv->top_node->next : first(lv);
      } else {
        lv->selected = 0;
        lv->top_node = first(lv);
      }
      break;
    case '#':
      if (lv->on_click) lv->on_click(lv, '#');
      break;
    default:
      break;
  }
  return 0;
}

LISTVIEW_ITEM_T* listview_get_node(LISTVIEW_T* lv, int index) {
  // Walks next links from the first row, so the cost grows with index.
  if (!lv || index < 0 || index >= lv->count) return nullptr;
  LISTVIEW_ITEM_T* n = first(lv);
  for (int i = 0; n && i < index; ++i) n = n->next;
  return n;
}

const char* listview_get_item_data(LISTVIEW_T* lv, int index) {
  LISTVIEW_ITEM_T* n = listview_get_node(lv, index);
  return n && n->textbox ? n->textbox->label->text : nullptr;
}

// Counts next steps forward from `from`, then forward from `to`. Example: from row 2 and to row 5
// give 3; swapped they give -3.
int list_node_distance(const LISTVIEW_ITEM_T* from, const LISTVIEW_ITEM_T* to, int* out) {
  if (!from || !to || !out) return -1;
  int n = 0;
  for (const LISTVIEW_ITEM_T* p = from; p; p = p->next, ++n)
    if (p == to) {
      *out = n;
      return 0;
    }
  n = 0;
  for (const LISTVIEW_ITEM_T* p = to; p; p = p->next, ++n)
    if (p == from) {
      *out = -n;
      return 0;
    }
  return -1;
}
