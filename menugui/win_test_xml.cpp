// win_test_xml: the settings menu read from menu.xml, its radio choices and console commands.
#include "menugui/win_test_xml.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/board.h"
#include "gui/font.h"
#include "gui/form.h"
#include "gui/listview.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/test_xml_names.h"
#include "menugui/win_system_status.h"
#include "runtime/destructor.h"
#include "runtime/console.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/win_msg.h"
#include "runtime/xml.h"

namespace {

constexpr const char* kName = "win_test_xml";
constexpr const char* kMenuFile = "./Resources/xml/menu.xml";
constexpr const char* kUnitDigitPath = "/ROOT/settings/ENGINEERING_SETTING/SYSTEM_PROP/UNIT_DIALING_DIGIT";
constexpr const char* kLiftPath = "/ROOT/settings/system_setting/LIFT_CONTROL";
// GB2312 paths of the volume levels: system settings / sound settings / talk volume (ring-back
// volume) / level n.
constexpr const char* kTalkLevelPath =
    "/ROOT/settings/\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3/\xC9\xF9\xD2\xF4\xC9\xE8\xD6\xC3/"
    "\xCD\xA8\xBB\xB0\xD2\xF4\xC1\xBF\xB5\xF7\xBD\xDA/\xD2\xF4\xC1\xBF\xBC\xB6\xB1\xF0%d/"
    "is_selected";
constexpr const char* kRingLevelPath =
    "/ROOT/settings/\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3/\xC9\xF9\xD2\xF4\xC9\xE8\xD6\xC3/"
    "\xBB\xD8\xC1\xE5\xD2\xF4\xC1\xBF\xB5\xF7\xBD\xDA/\xD2\xF4\xC1\xBF\xBC\xB6\xB1\xF0%d/"
    "is_selected";
constexpr const char* kMark = " \xA1\xF1";  // " ●" in GB2312
constexpr int kLabelMax = 100;
constexpr int kTitleMax = 50;
constexpr int kVisibleRows = 9;

struct Level {
  FORM_T* form;
  LISTVIEW_T* lv;
  xmlNodePtr selected;
  std::string title;
};

// The window thread runs the menu; the factory reset closes its document from another thread.
std::recursive_mutex g_mu;
// Writes of menu.xml, one at a time. Never taken with g_mu held.
std::mutex g_write_mu;
XML_DOC_T* g_doc = nullptr;
xmlNodePtr g_menu_root = nullptr;
xmlNodePtr g_this_menu = nullptr;
xmlNodePtr g_selected_menu = nullptr;
int g_mode = 0;
std::vector<Level> g_stack;
char g_title[kTitleMax];
FORM_T* g_form = nullptr;
LISTVIEW_T* g_lv = nullptr;
bool g_registered = false;  // the menu's clean-up waits in the destructor registry

bool is_element(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE; }

// Element names are compared in the menu's character set (the labels are GB2312 too).
bool name_is(xmlNodePtr n, const char* name) {
  return is_element(n) &&
         std::strcmp(xml_name_utf8_to_gb2312(reinterpret_cast<const char*>(n->name)), name) == 0;
}

bool is_menu_item(xmlNodePtr n) {
  if (!is_element(n)) return false;
  char attr[16];
  return xml_get_prop_gb2312(n, "attribute", attr, sizeof attr) == 0 &&
         std::strcmp(attr, "menu") == 0;
}

xmlNodePtr child_named(xmlNodePtr n, const char* name) {
  for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
    if (name_is(c, name)) return c;
  return nullptr;
}

bool radio_chosen(xmlNodePtr item) {
  char text[8] = "";
  xmlNodePtr sel = child_named(item, "is_selected");
  return sel && xml_get_content_gb2312(sel, text, sizeof text) == 0 &&
         std::strcmp(text, "true") == 0;
}

// The item's label in the display language; "null" when the property is missing.
void label_of(xmlNodePtr item, char* out, size_t size) {
  char chinese[kLabelMax] = "null";
  char english[kLabelMax] = "null";
  xml_get_lang_props(item, chinese, sizeof chinese, english, sizeof english);
  std::snprintf(out, size, "%s", localcfg_get(&LocalCfg_T::Language) == 6 ? chinese : english);
}

void row_text(xmlNodePtr item, char* out, size_t size) {
  char label[kLabelMax];
  label_of(item, label, sizeof label);
  std::snprintf(out, size, "%s%s", label, radio_chosen(item) ? kMark : "");
}

void free_form(FORM_T* form) {
  if (this_form == form) this_form = nullptr;
  form_delete(form);
}

void free_stack() {
  for (Level& l : g_stack) free_form(l.form);
  g_stack.clear();
}

// What the menu leaves to be written once its lock is let go: saving menu.xml and flushing
// the file systems can take seconds on the flash, and the window thread and the factory
// reset must not wait on the lock that long. Declared before the lock in a function, so
// that it runs after the lock is released.
struct Pending {
  XML_DOC_T* closed = nullptr;  // closed (saved) and freed
  XML_DOC_T* copy = nullptr;    // a copy of the open menu, saved and freed
  bool sync = false;            // the file systems flushed afterwards
  Pending() = default;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (closed == nullptr && copy == nullptr && !sync) return;
    std::lock_guard w(g_write_mu);
    if (closed) xml_delete(closed);  // closing saves the file
    if (copy && xml_delete(copy) != 0) syslog_printf("menu.xml not saved\r\n");
    if (sync) board_sync();
  }
};

// A copy of the open menu document as an object of its own (same file), or nullptr.
XML_DOC_T* copy_of_menu() {
  if (g_doc == nullptr || g_doc->document == nullptr) return nullptr;
  XML_DOC_T* copy = xml_new();
  if (copy == nullptr) return nullptr;
  copy->file_name = g_doc->file_name;
  copy->document = xmlCopyDoc(g_doc->document, 1);
  copy->root = copy->document ? xmlDocGetRootElement(copy->document) : nullptr;
  if (copy->document == nullptr) {
    xml_delete(copy);
    return nullptr;
  }
  return copy;
}

// The menu document leaves the menu; out saves it and flushes the file systems.
void close_menu(Pending& out) {
  out.closed = g_doc;
  out.sync = true;
  g_doc = nullptr;
  g_menu_root = g_this_menu = g_selected_menu = nullptr;
  free_stack();
}

// The idle return gives the window no on_destroy: the registry leaves the menu as "*" at the
// top does, so the choices are saved and no level is left behind.
void test_xml_destructor(void*, void*, void*) {
  Pending pending;
  std::lock_guard lk(g_mu);
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  g_registered = false;
  close_menu(pending);
  free_form(g_form);
  g_form = nullptr;
  g_lv = nullptr;
  g_mode = 0;
}

void keep_destructor() {
  if (g_registered) return;
  g_registered = destructor_register(kName, nullptr, nullptr, test_xml_destructor) == 0;
}

void build_form() {
  // The first listed item is selected, with or without a form to show it.
  for (xmlNodePtr c = g_this_menu ? g_this_menu->children : nullptr; c; c = c->next) {
    if (is_menu_item(c)) {
      g_selected_menu = c;
      break;
    }
  }
  g_form = form_new("./Resources/img/settings.bin");
  this_form = g_form;
  g_lv = nullptr;
  if (g_form == nullptr) return;
  menugui_add_textbox(g_form, 0, 0, 50, 479, 1, FONT_16, 1, g_title);
  g_lv = listview_new("listview");
  if (g_lv == nullptr) return;
  g_lv->top = 52;
  g_lv->left = 0;
  g_lv->width = 480;
  g_lv->row_height = 20;
  for (xmlNodePtr c = g_this_menu ? g_this_menu->children : nullptr; c; c = c->next) {
    if (!is_menu_item(c)) continue;
    char text[kLabelMax + 8];
    row_text(c, text, sizeof text);
    listview_add_item(g_lv, text);
  }
  g_lv->visible_rows = kVisibleRows;
  g_lv->on_click = [](LISTVIEW_T* lv, int) {
    on_item_click(lv);
    return 0;
  };
  g_lv->enabled = 1;
  form_add_res(g_form, g_lv);
  menugui_add_text_id(g_form, 232, 0, 271, 239, 1, FONT_PHRASE_24, 1, 13);
  menugui_add_text_id(g_form, 232, 240, 271, 479, 1, FONT_PHRASE_24, 1, 14);
}

// The next (or previous) listed sibling of the selection, wrapping within the level.
void move_selection(bool forward) {
  if (g_this_menu == nullptr || g_selected_menu == nullptr) return;
  xmlNodePtr n = g_selected_menu;
  for (;;) {
    n = forward ? n->next : n->prev;
    if (n == nullptr) n = forward ? g_this_menu->children : xmlGetLastChild(g_this_menu);
    if (n == g_selected_menu) return;
    if (is_menu_item(n)) {
      g_selected_menu = n;
      return;
    }
  }
}

void leave_to(const WINDOW_T* next) { win_leave_to(next); }

void set_level(const char* fmt, char sel) {
  Pending pending;
  std::lock_guard lk(g_mu);
  debug_printf(">>>>vol_selection:%d\n", sel);
  if (sel >= 1 && sel <= 3 && g_doc) {
    char path[200];
    for (int level = 1; level <= 3; ++level) {
      std::snprintf(path, sizeof path, fmt, level);
      set_content_by_xpath(g_doc, path, level == sel ? "true" : "false");
    }
    // Saved at once, from a copy taken now.
    pending.copy = copy_of_menu();
    if (pending.copy == nullptr) syslog_printf("menu.xml not saved\r\n");
  }
  refresh_menu_item_labels();
}

void load_menu(Pending& out);

void open_window(const char* name) {
  std::lock_guard lk(g_mu);
  next_window.store(menugui_window(name));
  this_form_exit.store(1);
  set_menu_mode(1);
}

int on_create(const WINDOW_T* previous) {
  Pending pending;
  std::lock_guard lk(g_mu);
  system_status_print_counters();
  debug_printf("menu mode %d\r\n", g_mode);
  if (g_mode == 2 && !g_stack.empty()) {
    Level l = g_stack.back();
    g_stack.pop_back();
    g_form = l.form;
    g_lv = l.lv;
    g_selected_menu = l.selected;
    std::snprintf(g_title, sizeof g_title, "%s", l.title.c_str());
    this_form = g_form;
    refresh_menu_item_labels();
    form_show(g_form);
    keep_destructor();
    return 0;
  }
  const bool from_self = previous && std::strcmp(previous->name, kName) == 0;
  if (g_mode == 1 && !from_self && !g_stack.empty()) {
    // Back from a window a console command opened: the level kept for it is built afresh.
    free_form(g_stack.back().form);
    g_stack.pop_back();
  }
  const WINDOW_T* home = win_windows().home;
  if (g_doc == nullptr || (previous && home && std::strcmp(previous->name, home->name) == 0)) {
    load_menu(pending);
    g_mode = 0;
  }
  g_selected_menu = nullptr;
  g_title[0] = '\0';
  if (g_this_menu) label_of(g_this_menu, g_title, sizeof g_title);
  build_form();
  if (g_form) form_show(g_form);
  keep_destructor();
  return 0;
}

int on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  // The form is the window thread's own; its click runs an item's actions (see on_item_click).
  if (g_form) form_on_key(g_form, message);
  std::lock_guard lk(g_mu);
  switch (menugui_key(message)) {
    case 's': move_selection(true); break;
    case 'w': move_selection(false); break;
    case '*':
      if (g_this_menu == g_menu_root || g_this_menu == nullptr) {
        g_mode = 3;
        leave_to(win_windows().home);
      } else {
        g_this_menu = g_this_menu->parent;
        g_mode = 2;
        leave_to(menugui_window(kName));
      }
      break;
    default: break;
  }
  if (g_form && this_form == g_form) form_show(g_form);
  return 0;
}

const WINDOW_T* on_destroy() {
  Pending pending;
  std::lock_guard lk(g_mu);
  const WINDOW_T* next = next_window.load();
  // The idle return leaves the menu as "*" at the top does: saved, closed and freed.
  if (next == nullptr || next == win_windows().home) g_mode = 3;
  switch (g_mode) {
    case 1:
      debug_printf("enter the sub level: the level is kept\r\n");
      g_stack.push_back({g_form, g_lv, g_selected_menu, g_title});
      break;
    case 2:
      debug_printf("back to the upper level: the form is freed\r\n");
      free_form(g_form);
      break;
    case 3:
      debug_printf("to HOME: the form is freed\r\n");
      if (g_registered) destructor_unregister(kName, 0);
      g_registered = false;
      close_menu(pending);
      free_form(g_form);
      g_mode = 0;
      break;
    default: break;
  }
  g_form = nullptr;
  g_lv = nullptr;
  return next;
}

}  // namespace

const WINDOW_T win_test_xml = {kName, on_create, on_run, on_destroy};

void set_menu_mode(int mode) {
  std::lock_guard lk(g_mu);
  g_mode = mode;
}

int get_menu_mode() {
  std::lock_guard lk(g_mu);
  return g_mode;
}

namespace {

void load_menu(Pending& out) {
  std::lock_guard lk(g_mu);
  free_stack();
  // A document still open is saved (after the lock) and its content is the file's: the
  // menu goes on from a copy of it rather than from the file not yet written.
  XML_DOC_T* open = g_doc && g_doc->document ? copy_of_menu() : nullptr;
  if (g_doc) out.closed = g_doc;
  g_doc = open ? open : xml_new();
  g_menu_root = g_this_menu = g_selected_menu = nullptr;
  g_title[0] = '\0';
  if (g_doc == nullptr) {
    debug_printf("testxml==NULL\n");
    return;
  }
  if (open == nullptr && (xml_open(g_doc, kMenuFile, 0) != 0 || g_doc->root == nullptr)) {
    syslog_printf("menu.xml cannot be read\r\n");
    return;
  }
  xmlNodePtr first = g_doc->root->children;
  while (first && !is_element(first)) first = first->next;
  g_menu_root = g_this_menu = first;
  const uint8_t kind = localcfg_get(&LocalCfg_T::device_tpye);
  if (kind == '2') {
    xml_set_attribute_by_xpath(g_doc, kUnitDigitPath, "--menu");
    xml_set_attribute_by_xpath(g_doc, kLiftPath, "menu");
  } else if (kind == 0x13) {
    xml_set_attribute_by_xpath(g_doc, kUnitDigitPath, "menu");
    xml_set_attribute_by_xpath(g_doc, kLiftPath, "--menu");
  }
}

}  // namespace

void load_menu_xml() {
  Pending pending;
  load_menu(pending);
}

void on_item_click(LISTVIEW_T*) {
  // The actions run without the menu lock: a console command takes the console's lock and
  // then, through the menu's own commands, this one; the other order would invert them.
  std::vector<std::string> actions;
  bool has_menu = false;
  xmlNodePtr item;
  XML_DOC_T* doc;
  {
    std::lock_guard lk(g_mu);
    item = g_selected_menu;
    doc = g_doc;
    // Nothing selected (an empty level): nothing to open or run.
    if (item == nullptr) return;
    if (!is_element(item)) {
      debug_printf("no level below this one\n");
      return;
    }
    for (xmlNodePtr c = item->children; c; c = c->next) {
      if (is_menu_item(c)) has_menu = true;
      char line[200] = "";
      if (name_is(c, "action") && xml_get_content_gb2312(c, line, sizeof line) == 0)
        actions.emplace_back(line);
    }
  }
  for (const std::string& line : actions) {
    const int ret = usmart_proc(line.c_str());
    if (ret != 0) debug_printf("usmart_proc --> ret=%d\n", ret);
  }
  std::lock_guard lk(g_mu);
  // The document may have been closed meanwhile (factory reset): its nodes are gone.
  if (g_doc != doc || g_selected_menu != item) return;
  if (has_menu) {
    g_this_menu = item;
    g_mode = 1;
    leave_to(menugui_window(kName));
  } else {
    debug_printf("has no son menu, return!\n");
  }
}

void on_radio_checked() {
  std::lock_guard lk(g_mu);
  for (xmlNodePtr c = g_this_menu ? g_this_menu->children : nullptr; c; c = c->next) {
    xmlNodePtr sel = child_named(c, "is_selected");
    if (sel) xml_node_set_content(sel, c == g_selected_menu ? "true" : "false");
  }
  refresh_menu_item_labels();
}

void talk_selection(char sel) { set_level(kTalkLevelPath, sel); }

void vol_selection(char sel) { set_level(kRingLevelPath, sel); }

void refresh_menu_item_labels() {
  std::lock_guard lk(g_mu);
  if (g_lv == nullptr || g_this_menu == nullptr) return;
  int n = 0;
  for (xmlNodePtr c = g_this_menu->children; c; c = c->next) {
    if (!is_menu_item(c)) continue;
    LISTVIEW_ITEM_T* item = listview_get_node(g_lv, n++);
    if (item == nullptr) break;
    char text[kLabelMax + 8];
    row_text(c, text, sizeof text);
    if (item->textbox) textbox_settext(item->textbox, text);
  }
}

void key_test() { open_window("win_key_test"); }
void led_test() { open_window("win_led_test"); }
void aging_test() { open_window("win_aging_test"); }
void ring_test() { open_window("win_ring_test"); }
void do_video_testing() { open_window("win_video_testing"); }
void do_display_testing() { open_window("win_display_testing"); }
void do_talktone_testing() {
  debug_printf("do_talktone_testing...\n");
  open_window("win_talktone_testing");
}
void do_keypad_testing() {}
void do_ringtone_testing() {}
void do_led_testing() {}

void test_xml_console_bind() {
  console_bind_function<&talk_selection>("talk_selection");
  console_bind_function<&vol_selection>("vol_selection");
  console_bind_function<&on_radio_checked>("on_radio_checked");
  console_bind_function<&key_test>("key_test");
  console_bind_function<&led_test>("led_test");
  console_bind_function<&aging_test>("aging_test");
  console_bind_function<&ring_test>("ring_test");
  console_bind_function<&do_video_testing>("do_video_testing");
  console_bind_function<&do_keypad_testing>("do_keypad_testing");
  console_bind_function<&do_display_testing>("do_display_testing");
  console_bind_function<&do_ringtone_testing>("do_ringtone_testing");
  console_bind_function<&do_talktone_testing>("do_talktone_testing");
  console_bind_function<&do_led_testing>("do_led_testing");
}

void test_xml_close_menu() {
  Pending pending;
  std::lock_guard lk(g_mu);
  pending.closed = g_doc;
  g_doc = nullptr;
  g_menu_root = g_this_menu = g_selected_menu = nullptr;
}

TEST_XML_VIEW_T test_xml_view() {
  std::lock_guard lk(g_mu);
  TEST_XML_VIEW_T v{};
  v.open = g_doc != nullptr && g_doc->document != nullptr;
  v.rows = g_lv ? g_lv->count : 0;
  std::snprintf(v.title, sizeof v.title, "%s", g_title);
  for (int i = 0; i < v.rows && i < 12; ++i) {
    const char* t = listview_get_item_data(g_lv, i);
    std::snprintf(v.row[i], sizeof v.row[i], "%s", t ? t : "");
  }
  if (g_selected_menu) label_of(g_selected_menu, v.selected, sizeof v.selected);
  v.depth = static_cast<int>(g_stack.size());
  return v;
}
