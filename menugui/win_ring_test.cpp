// win_ring_test: the station's sounds by file name in a list (opened from the console); "#"
// plays the selected one once.
#include <iterator>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/listview.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "media/audio_player.h"
#include "menugui/factory_test.h"
#include "menugui/menugui.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_ring_test";
constexpr int kTitle = 156;
// Eight rows of 31 pixels do not fit under the title on a 272-row screen: six are shown and
// the list scrolls, leaving the bottom rows to the layout's key hints.
constexpr int kListTop = 41, kRowHeight = 31, kVisibleRows = 6;

struct Sound {
  const char* item;
  const char* file;
};
constexpr Sound kSounds[] = {
    {"accept.pcm", "./Resources/audio/accept.pcm"},
    {"deny.pcm", "./Resources/audio/deny.pcm"},
    {"ding.pcm", "./Resources/audio/ding.pcm"},
    {"ringtone.pcm", "./Resources/audio/ringtone.pcm"},
    {"door_open_ch.pcm", "./Resources/audio/door_open_ch.pcm.alaw"},
    {"door_open_en.pcm", "./Resources/audio/door_open_en.pcm.alaw"},
    {"fee_notify_ch.pcm", "./Resources/audio/fee_notify_ch.pcm.alaw"},
    {"fee_notify_en.pcm", "./Resources/audio/fee_notify_en.pcm.alaw"}};

FORM_T* g_form = nullptr;

int ring_click(LISTVIEW_T* lv, int) {
  const int n = lv->selected;
  if (n >= 0 && n < static_cast<int>(std::size(kSounds)))
    Start_PlayAudioFile(kSounds[n].file, 0, 2, 8000);
  else
    debug_printf("no sub menu\r\n");
  return 0;
}

LISTVIEW_T* sound_list() {
  LISTVIEW_T* lv = listview_new("listview");
  if (lv == nullptr) return nullptr;
  lv->top = kListTop;
  lv->left = 0;
  lv->width = 480;
  lv->row_height = kRowHeight;
  for (const Sound& s : kSounds) listview_add_item(lv, s.item);
  // The rows in the 16-pixel font, white on the list's dark background.
  for (int i = 0; i < lv->count; ++i) {
    LISTVIEW_ITEM_T* node = listview_get_node(lv, i);
    if (node == nullptr || node->textbox == nullptr) continue;
    node->textbox->label->style.font = FONT_16;
    node->textbox->label->style.fg = 0xFFFF;
    textbox_settext(node->textbox, kSounds[i].item);
  }
  lv->visible_rows = kVisibleRows;
  lv->on_click = ring_click;
  lv->enabled = 1;
  return lv;
}

void ring_test_free(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
}

int ring_test_on_create(const WINDOW_T*) {
  g_form = form_new("./Resources/img/background.bin");
  this_form = g_form;
  if (g_form) {
    form_load_window(kName, g_form);
    TEXTBOX_T* title = menugui_add_text_id(g_form, 0, 0, 40, 480, 4, FONT_PHRASE_24, 1, kTitle);
    if (title) title->color = 0xFFFF;
    if (LISTVIEW_T* lv = sound_list()) g_form->add_res(g_form, lv);
  }
  destructor_register(kName, nullptr, nullptr, ring_test_free);
  if (g_form) form_show(g_form);
  return 0;
}

int ring_test_on_run(qv_msg* message) {
  if (message->type != MSG_KEY) return 0;
  // The list takes "w", "s" and "#" through the form.
  if (this_form) form_on_key(this_form, message);
  if (menugui_key(message) == '*') {
    goto_window_by_name(kFactoryMenu);
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* ring_test_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_ring_test = {kName, ring_test_on_create, ring_test_on_run,
                                ring_test_on_destroy};
