// win_ias: the registered debug variables, their size, length as 8 kHz audio and value.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "board/board.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/listview.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_system_status.h"
#include "runtime/destructor.h"
#include "runtime/ias.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Shows the registered ias entries for inspection. ias_on_create registers a "hello" entry, fills
// a left list with every entry's name and a right list with four detail rows. 'w'/'s' refresh the
// rows from the selection through show_selected, '#' writes the shown value back into the selected
// entry, '*' returns to the opening window, and '0' first deletes the recordings. ias_on_destroy
// unregisters the destructor and deletes the ias list.
constexpr const char* kName = "win_ias";
constexpr const char* kBackground = "./Resources/img/background.bin";
constexpr uint16_t kRed = 0xF800;
constexpr const char* kTitles[] = {"生命的意义是什么?", "万物存在的意义是什么?", "地球还会转动多久?",
                                   "我是谁并不重要",     "打开分离舱门...",       "你在干什么呢?",
                                   "Hello, world!"};

FORM_T* g_form = nullptr;
LISTVIEW_T* g_items = nullptr;
LISTVIEW_T* g_info = nullptr;
const WINDOW_T* g_opener = nullptr;
// The value last shown by show_selected; '#' writes it back.
int g_value = 0;

// Click handler: only logs the selected index and the entry name.
int items_click(LISTVIEW_T* lv, int) {
  const IAS_T* e = ias_get(static_cast<uint32_t>(lv->selected));
  debug_printf("ias click: %d %s\r\n", lv->selected, e ? e->name : "");
  return 0;
}

// The rows are texts in font 0 (a row starts in the phrase font), white: the lists' dark
// backgrounds swallow the default black.
void whiten(LISTVIEW_T* lv) {
  for (int i = 0; lv && i < lv->count; ++i) {
    LISTVIEW_ITEM_T* n = listview_get_node(lv, i);
    if (n == nullptr || n->textbox == nullptr) continue;
    n->textbox->label->style.font = FONT_16;
    n->textbox->label->style.fg = 0xFFFF;
    // The text is copied into a local string first, so the call that rewrites the label is not
    // passed the label's own buffer.
    const std::string text = n->textbox->label->text ? n->textbox->label->text : "";
    textbox_settext(n->textbox, text.c_str());
  }
}

void set_row(int index, const std::string& text) {
  LISTVIEW_ITEM_T* n = g_info ? listview_get_node(g_info, index) : nullptr;
  if (n && n->textbox) textbox_settext(n->textbox, text.c_str());
}

// The detail rows of the selected entry. The value is the entry's own word: an entry may name
// no memory at all ("hello" is registered at address 0), so its address is never read.
void show_selected() {
  if (g_items == nullptr) return;
  const IAS_T* e = ias_get(static_cast<uint32_t>(g_items->selected));
  if (e == nullptr) return;
  g_value = static_cast<int>(e->zero);
  set_row(0, e->name);
  set_row(1, menugui_gbf("大小:%d byte", static_cast<int>(e->size)));
  // Seconds are size / 8000 by integer division: 24000 bytes show 3, and 7999 show 0.
  set_row(2, menugui_gbf("时长:%d 秒", static_cast<int>(e->size / 8000)));
  char hex[24];
  // Shown in hex without padding, e.g. 255 as "Hex:FF".
  std::snprintf(hex, sizeof hex, "Hex:%X", static_cast<unsigned>(g_value));
  set_row(3, hex);
}

void free_screen(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_items = g_info = nullptr;
}

void remove_recordings() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Errors land in ec instead of throwing, so an absent ./record or any failed step ends the loop.
  // Only regular files ending in .pcm are removed.
  for (fs::directory_iterator it("./record", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".pcm" && it->is_regular_file(ec)) fs::remove(it->path(), ec);
  }
  // The index file is removed even if the directory could not be read, then board_sync runs.
  fs::remove("./.record.idx", ec);
  board_sync();
}

int ias_on_create(const WINDOW_T* previous) {
  idle_timeout_off.store(1);
  g_opener = previous;
  g_form = form_new(kBackground);
  this_form = g_form;
  register_ias("hello", nullptr, 1);
  if (g_form) {
    // Static, so it is seeded once from the monotonic clock on the first open; each open then
    // picks one of the seven titles.
    static std::minstd_rand pick(static_cast<unsigned>(board_monotonic_ms()));
    TEXTBOX_T* title = menugui_add_textbox(g_form, 0, 0, 38, 480, 0, FONT_24, 0, nullptr);
    if (title) {
      title->style = -1;  // no frame
      title->label->style.fg = kRed;
      title->label->style.bg = LCD_COLOR_KEY;
      title->label->style.spacing = 2;
      textbox_settext(title, menugui_gb(kTitles[pick() % 7]).c_str());
    }
    g_items = listview_new("listview");
    if (g_items) {
      g_items->top = 40;
      g_items->left = 0;
      g_items->width = 190;
      g_items->row_height = 22;
      g_items->visible_rows = 10;
      g_items->enabled = 1;
      g_items->on_click = items_click;
      // Rows follow ias_get order, so a row index is also the entry index that items_click,
      // show_selected and '#' pass to ias_get.
      for (uint32_t i = 0; i < ias_count(); ++i)
        if (const IAS_T* e = ias_get(i)) listview_add_item(g_items, e->name);
      whiten(g_items);
      g_form->add_res(g_form, g_items);
    }
    g_info = listview_new("lv_info");
    if (g_info) {
      g_info->top = 40;
      g_info->left = 194;
      g_info->width = 286;
      g_info->row_height = 32;
      g_info->visible_rows = 4;
      g_info->enabled = 0;
      g_info->bg_color = rgb888_to_rgb565(0x080255);
      g_info->sel_color = rgb888_to_rgb565(0xC82C2C);
      g_info->bg_alpha = 6;
      g_info->sel_alpha = 24;
      for (const char* row : {"", "大小:", "时长:", "Hex:"})
        listview_add_item(g_info, menugui_gb(row).c_str());
      whiten(g_info);
      // Rows 1 to 3 get alpha 28; the name row keeps the default.
      for (int i = 1; i < 4; ++i)
        if (LISTVIEW_ITEM_T* n = listview_get_node(g_info, i); n && n->textbox) n->textbox->alpha = 28;
      g_form->add_res(g_form, g_info);
    }
    show_selected();
  }
  destructor_register(kName, nullptr, nullptr, free_screen);
  if (g_form) form_show(g_form);
  return 0;
}

int ias_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  // The form handles the key before the switch, so 'w'/'s' read the selection after that handling.
  if (this_form) form_on_key(this_form, message);
  switch (menugui_key(message)) {
    case '0':
      remove_recordings();
      win_leave_to(g_opener);
      break;
    case '*': win_leave_to(g_opener); break;
    case 'w':
    case 's': show_selected(); break;
    case '#':
      if (g_items) {
        if (IAS_T* e = ias_get(static_cast<uint32_t>(g_items->selected))) {
          // The write happens even if the value is unchanged; print receives the entry's address
          // and the value.
          e->zero = static_cast<uint32_t>(g_value);
          if (e->print) e->print(e->address, g_value);
        }
      }
      break;
    default: break;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* ias_on_destroy() {
  destructor_unregister(kName, 1);
  // Deletes the ias list that create added "hello" to.
  delete_ias_list();
  return next_window.load();
}

}  // namespace

const WINDOW_T win_ias = {kName, ias_on_create, ias_on_run, ias_on_destroy};
