// win_bootup: the older first-start screen. It keeps its own boot counter in
// "./Resources/xml/system.xml"; on the first start it restores the default settings menu and
// asks for the language (Chinese or English) on a two-row list, marking the choice in the
// menu file as well.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/label.h"
#include "gui/textbox.h"
#include "gui/listview.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_bootup.h"
#include "runtime/destructor.h"
#include "runtime/file_helper.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"
#include "runtime/xml.h"

namespace {

constexpr const char* kName = "win_bootup";
constexpr const char* kCounterPath = "/SYSTEM/BOOT_COUNTER";
constexpr const char* kChinesePath = "/ROOT/settings/system_setting/Language/Chinese/is_selected";
constexpr const char* kEnglishPath = "/ROOT/settings/system_setting/Language/English/is_selected";

FORM_T* g_form = nullptr;
LISTVIEW_T* g_lv = nullptr;

// Marks the chosen language in the settings menu file (closing the document saves it).
void mark_menu_language(int row) {
  XML_DOC_T* xml = xml_new();
  if (xml == nullptr) {
    debug_printf("xml==NULL\r\n");
    return;
  }
  if (xml->open(xml, kBootupMenuXml, 0) == 0) {
    if (xml->set_content_by_xpath(xml, kChinesePath, row == 0 ? "true" : "false") != 0 ||
        xml->set_content_by_xpath(xml, kEnglishPath, row == 1 ? "true" : "false") != 0)
      debug_printf(">set_content_by_xpath failed!\r\n");
    if (xml->close(xml) != 0) debug_printf(">save %s failed!\r\n", kBootupMenuXml);
  }
  xml_delete(xml);
}

// The choice's form, freed by on_destroy or, when the idle return leaves the window without
// one, by the registry.
void free_form(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);  // the listview goes with the form
  g_form = nullptr;
  g_lv = nullptr;
}

int on_click(LISTVIEW_T* lv, int) {
  const int row = lv->selected == 0 ? 0 : 1;
  localcfg_set(&LocalCfg_T::Language, static_cast<uint8_t>(row == 0 ? 6 : 0));
  mark_menu_language(row);
  Save_CfgFile();
  goto_window(win_windows().home);
  return 0;
}

void show_choice() {
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form == nullptr) return;
  destructor_register(kName, nullptr, nullptr, free_form);
  menugui_add_text_id(g_form, 0, 0, 40, 480, 1, FONT_PHRASE_24, 1, 386);
  g_lv = listview_new("listview");
  if (g_lv == nullptr) return;
  g_lv->top = 80;
  g_lv->left = 120;
  g_lv->width = 240;
  g_lv->row_height = 40;
  listview_add_item(g_lv, menugui_gb("中文").c_str());
  listview_add_item(g_lv, "English");
  for (int i = 0; i < 2; ++i) {
    LISTVIEW_ITEM_T* n = listview_get_node(g_lv, i);
    if (n == nullptr || n->textbox == nullptr) continue;
    n->textbox->label->style.font = FONT_24;
    n->textbox->label->style.fg = 0xFFFF;
    n->textbox->label->style.bg = LCD_COLOR_KEY;
  }
  g_lv->visible_rows = 2;
  g_lv->on_click = on_click;
  g_lv->enabled = 1;
  form_add_res(g_form, g_lv);
  form_show(g_form);
}

int bootup_on_create(const WINDOW_T*) {
  const long before = bootup_counter_raise();
  if (before == 0) {
    debug_printf("this is the first booting!!!!!\r\n");
    // The settings menu starts from the factory's copy.
    if (bootup_restore_menu() != 0) debug_printf(">copy %s failed!\r\n", kBootupDefaultMenuXml);
    show_choice();
  } else {
    debug_printf("this is the %ld th booting!!!!!\r\n", before + 1);
    goto_window(win_windows().home);
  }
  return 0;
}

int bootup_on_run(qv_msg* message) {
  if (message->type != MSG_KEY || this_form == nullptr) return 0;
  form_on_key(this_form, message);
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* bootup_on_destroy() {
  // Also frees the form when the choice was never shown (no entry then).
  if (destructor_unregister(kName, 1) != 0) free_form(nullptr, nullptr, nullptr);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_bootup = {kName, bootup_on_create, bootup_on_run, bootup_on_destroy};

long bootup_counter_raise() {
  XML_DOC_T* xml = xml_new();
  if (xml == nullptr) {
    debug_printf("xml==NULL\r\n");
    return -1;
  }
  long before = -1;
  char value[32];
  if (xml->open(xml, kBootupSystemXml, 0) == 0 &&
      xml->get_content_by_xpath(xml, kCounterPath, value, sizeof value) == 0) {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    before = (end != value && n >= 0) ? n : 0;
    char next[24];
    std::snprintf(next, sizeof next, "%ld", before + 1);
    xml->set_content_by_xpath(xml, kCounterPath, next);
  } else {
    debug_printf(">get_content_by_xpath failed!\r\n");
  }
  if (xml->document != nullptr && xml->close(xml) != 0) before = -1;
  xml_delete(xml);
  return before;
}

int bootup_restore_menu() {
  const long n = read_file_len(kBootupDefaultMenuXml);
  if (n <= 0) return -1;
  std::vector<char> buf(static_cast<size_t>(n));
  if (read_file(kBootupDefaultMenuXml, buf.data(), n) != n) return -1;
  return Write_BinaryFile(kBootupMenuXml, buf.data(), n, "wb") == 0 ? 0 : -1;
}
