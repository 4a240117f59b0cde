// Form object.
#include "gui/form.h"

#include <cstdio>
#include <new>

#include "gui/as_txt.h"
#include "gui/label.h"
#include "gui/lcd.h"
#include "gui/listview.h"
#include "gui/numeric.h"
#include "gui/picturebox.h"
#include "gui/qv_button.h"
#include "gui/textbox.h"
#include "gui/widget.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/qv_list.h"
#include "runtime/qv_msg.h"

// Raised at the end of a successful form_new and lowered in form_delete.
std::atomic<int> form_count{0};

namespace {

// These hooks are null until the window code sets them. Each use loads a hook once and calls that
// value only if it is non-null.
std::atomic<int (*)(void*)> g_msgbox_exec{nullptr};
std::atomic<int (*)(void)> g_screenshot_flag{nullptr};
std::atomic<const char* (*)(void)> g_window_name{nullptr};

// This cast holds because add_node makes every node of the form's lists a PHOTO_NODE_T.
PHOTO_NODE_T* head_of(qv_list* list) { return reinterpret_cast<PHOTO_NODE_T*>(list->head); }

// The node is a tracked block named after its list and is freed with the list. data is stored as
// given, null included, and the result of qv_list_append is returned.
int add_node(qv_list* list, const char* block, void* data) {
  if (!list) return -1;
  auto* node = static_cast<PHOTO_NODE_T*>(mem_new(block, sizeof(PHOTO_NODE_T)));
  if (!node) return -1;
  *node = PHOTO_NODE_T{nullptr, nullptr, data};
  return qv_list_append(list, node);
}

void delete_widget(void* widget) {
  // Dispatches on the type in the widget's head. Message boxes and unknown types are only logged,
  // and they stay allocated.
  const int32_t type = static_cast<WIDGET_HEAD_T*>(widget)->type;
  switch (type) {
    case WIDGET_LABEL: label_delete(static_cast<LABEL_T*>(widget)); break;
    case WIDGET_PHOTO: photo_delete(static_cast<PHOTO_T*>(widget)); break;
    case WIDGET_TEXTBOX: textbox_delete(static_cast<TEXTBOX_T*>(widget)); break;
    case WIDGET_LISTVIEW: listview_delete(static_cast<LISTVIEW_T*>(widget)); break;
    case WIDGET_PICTUREBOX: picturebox_delete(static_cast<PICTUREBOX_T*>(widget)); break;
    case WIDGET_AS_TXT: as_txt_delete(static_cast<AS_TXT_T*>(widget)); break;
    default:
      // A message box belongs to whoever runs it.
      debug_printf("\r\n!!!!!!WARNING!!!!!!\r\nResource type:%d un-resovled!!!\r\n\r\n", type);
      break;
  }
}

void draw_widget(void* widget) {
  switch (static_cast<WIDGET_HEAD_T*>(widget)->type) {
    case WIDGET_LABEL: {
      auto* l = static_cast<LABEL_T*>(widget);
      l->draw(l);
      break;
    }
    case WIDGET_PHOTO: {
      auto* p = static_cast<PHOTO_T*>(widget);
      p->show(p, p->row, p->col);
      break;
    }
    case WIDGET_TEXTBOX: {
      auto* t = static_cast<TEXTBOX_T*>(widget);
      t->draw(t);
      break;
    }
    case WIDGET_LISTVIEW: {
      auto* lv = static_cast<LISTVIEW_T*>(widget);
      lv->draw(lv);
      break;
    }
    // A message box is run through the exec hook when one is set and is skipped otherwise.
    case WIDGET_MSGBOX:
      if (auto exec = g_msgbox_exec.load()) exec(widget);
      break;
    case WIDGET_PICTUREBOX: {
      auto* p = static_cast<PICTUREBOX_T*>(widget);
      p->draw(p);
      break;
    }
    case WIDGET_AS_TXT: {
      auto* t = static_cast<AS_TXT_T*>(widget);
      t->draw(t);
      break;
    }
    default:
      break;
  }
}

void free_list(qv_list* list) {
  // Frees the list and its nodes but not the objects the nodes point to, so those must be deleted
  // first.
  if (list) qv_list_delete(list);  // the nodes are tracked blocks: freed with the list
}

}  // namespace

void form_set_messagebox_exec(int (*exec)(void* box)) { g_msgbox_exec.store(exec); }

void form_set_screenshot_source(int (*flag)(void), const char* (*window_name)(void)) {
  g_screenshot_flag.store(flag);
  g_window_name.store(window_name);
}

FORM_T* form_new(const char* path) {
  // Steps run in this order: form block, background frame, picture, the four lists, then the
  // method pointers and the count. A failure frees what exists and returns NULL, so the count is
  // raised only when every step succeeded.
  void* mem = mem_new("form", sizeof(FORM_T));
  if (!mem) return nullptr;
  // The form is value-initialised, so lists not yet created are null and free_list skips them.
  auto* form = new (mem) FORM_T{};
  form->background = static_cast<uint16_t*>(mem_new("form file", LCD_FRAME_BYTES));
  if (!form->background || load_image_file(path, form->background) != 0) {
    mem_free(form->background);
    mem_free(form);
    return nullptr;
  }
  form->buttons = qv_list_new_tracked();
  form->photos = qv_list_new_tracked();
  form->numerics = qv_list_new_tracked();
  form->widgets = qv_list_new_tracked();
  if (!form->buttons || !form->photos || !form->numerics || !form->widgets) {
    free_list(form->buttons);
    free_list(form->photos);
    free_list(form->numerics);
    free_list(form->widgets);
    mem_free(form->background);
    mem_free(form);
    return nullptr;
  }
  form->show = form_show;
  form->load = form_load;
  form->on_key = form_on_key;
  form->add_button = form_add_button;
  form->add_photo = form_add_photo;
  form->add_numeric = form_add_numeric;
  form->add_res = form_add_res;
  widget_count_up(form_count);
  return form;
}

int form_delete(FORM_T* form) {
  if (!form) return -1;
  // The objects are deleted before their lists, because the nodes hold the only pointers to them.
  // The widgets loop skips null data; the other three loops do not check for it.
  for (PHOTO_NODE_T* n = head_of(form->buttons); n; n = n->next)
    qv_button_delete(static_cast<qv_button*>(n->data));
  for (PHOTO_NODE_T* n = head_of(form->photos); n; n = n->next)
    photo_delete(static_cast<PHOTO_T*>(n->data));
  for (PHOTO_NODE_T* n = head_of(form->numerics); n; n = n->next)
    numeric_delete(static_cast<NUMERIC_T*>(n->data));
  for (PHOTO_NODE_T* n = head_of(form->widgets); n; n = n->next)
    if (n->data) delete_widget(n->data);
  free_list(form->buttons);
  free_list(form->photos);
  free_list(form->numerics);
  free_list(form->widgets);
  mem_free(form->background);
  mem_free(form);
  widget_count_down(form_count, "form_delete", __LINE__);
  return 0;
}

int form_paint(FORM_T* form) {
  if (!form) return -1;
  uint16_t* back = lcd_back_buffer();
  // The whole background overwrites the back buffer, then photos and then widgets are drawn, each
  // in list order, so later entries draw over earlier ones. Buttons and numerics are not drawn
  // here.
  for (int i = 0; i < LCD_PIXELS; ++i) back[i] = form->background[i];
  for (PHOTO_NODE_T* n = head_of(form->photos); n; n = n->next) {
    auto* p = static_cast<PHOTO_T*>(n->data);
    if (p) p->show(p, p->row, p->col);
  }
  for (PHOTO_NODE_T* n = head_of(form->widgets); n; n = n->next)
    if (n->data) draw_widget(n->data);
  return 0;
}

int form_show(FORM_T* form) {
  // The draw lock is held across painting and refresh, so no other drawing can interleave with a
  // frame.
  std::lock_guard draw(lcd_draw_lock());
  if (form_paint(form) != 0) return -1;
  if (vpost.refresh) vpost.refresh();
  return 0;
}

int form_load(FORM_T* form, const char* path) {
  if (!form) return -1;
  // The new picture is read into the existing background block; nothing is reallocated.
  return load_image_file(path, form->background) == 0 ? 0 : -1;
}

int form_on_key(FORM_T* form, qv_msg* message) {
  if (!form || !message || !message->buf || message->length < 1) return 0;
  // Only the first byte of the message is used as the key.
  const int key = static_cast<const uint8_t*>(message->buf)[0];
  if (key == '@') {
    auto flag = g_screenshot_flag.load();
    auto name = g_window_name.load();
    // A screenshot needs both hooks set and the switch returning 1; the key then still goes on to
    // the widgets.
    if (flag && name && flag() == 1) api_screen_shot(name());
  }
  int result = 0;
  for (PHOTO_NODE_T* n = head_of(form->widgets); n; n = n->next) {
    if (!n->data) continue;
    const int32_t type = static_cast<WIDGET_HEAD_T*>(n->data)->type;
    if (type == WIDGET_TEXTBOX) {
      auto* t = static_cast<TEXTBOX_T*>(n->data);
      // A textbox takes the key only while input_enable is 1. Each handler call replaces result,
      // so it ends as the last handler's value, or 0 when none ran.
      if (t->input_enable == 1) result = t->input(t, key);
    } else if (type == WIDGET_LISTVIEW) {
      auto* lv = static_cast<LISTVIEW_T*>(n->data);
      result = lv->on_key(lv, key, nullptr);
    }
  }
  return result;
}

int form_add_button(FORM_T* form, qv_button* button) {
  return form ? add_node(form->buttons, "form res:button", button) : -1;
}

int form_add_photo(FORM_T* form, PHOTO_T* photo) {
  if (!form) return -1;
  if (add_node(form->photos, "form res:photo", photo) != 0) {
    debug_printf("(PHOTO_NODE_P)mem_new(sizeof(PHOTO_NODE_T)) FAIL!!!!!\r\n");
    return -1;
  }
  return 0;
}

int form_add_numeric(FORM_T* form, NUMERIC_T* numeric) {
  return form ? add_node(form->numerics, "form res:numeric", numeric) : -1;
}

int form_add_res(FORM_T* form, void* widget) {
  if (!form || !widget) return -1;
  char block[24];
  // The block name carries the type code, as in "form res:3"; 24 bytes hold "form res:" plus any
  // int.
  std::snprintf(block, sizeof block, "form res:%d", static_cast<WIDGET_HEAD_T*>(widget)->type);
  return add_node(form->widgets, block, widget);
}
