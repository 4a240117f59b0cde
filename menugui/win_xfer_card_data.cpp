// win_xfer_card_data: the settings menu's older card copy. The installer chooses the kind of
// the target station from a list (a door station of the own unit or a perimeter-gate
// station), types its number and starts the transfer of the whole card database; the window
// shows that it started and then its result. Target numbers, addresses and the transfer are
// those of the card menu's copy window. "*" on an empty field goes back one level of the
// settings menu.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "access/card_xfer.h"
#include "gui/font.h"
#include "gui/form.h"
#include "gui/listview.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "menugui/win_test_xml.h"
#include "runtime/addr_code.h"
#include "runtime/destructor.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_xfer_card_data";
constexpr const char* kBackground = "./Resources/img/settings.bin";
constexpr const char* kMarkPicture = "./Resources/img/mark.ppng";
constexpr int kMarkWidth = 55;
constexpr int kMarkHeight = 43;

constexpr int kTextTitle = 377;
constexpr int kTextHintEmpty = 13;
constexpr int kTextHintTyped = 15;
constexpr int kTextStarted = 163;
constexpr int kTextRefused = 164;
constexpr int kTextSuccess = 161;
constexpr int kTextTargetFull = 177;
constexpr int kTextFailed = 174;
constexpr int kBoxTicks = 15;
constexpr uint32_t kBlinkTicks = 10;
constexpr uint16_t kInputColor = 0x051F;
constexpr int kNumberDigits = 2;

// The two kinds, as rows of the listview (texts 55 and 56).
constexpr uint8_t kKinds[2] = {DEV_DOORSTATION, DEV_PERIMETERGATE};
constexpr int kKindText[2] = {55, 56};
constexpr int kListTop = 58, kListLeft = 24, kListWidth = 330, kListRowHeight = 44;
constexpr int kMarkCol = 380;

FORM_T* g_form = nullptr;
LISTVIEW_T* g_list = nullptr;
PICTUREBOX_T* g_mark = nullptr;
TEXTBOX_T* g_input = nullptr;
TEXTBOX_T* g_hint = nullptr;
TEXTBOX_T* g_status = nullptr;
int g_step = 0;  // 0 choosing the kind, 1 typing the number
uint8_t g_kind = DEV_DOORSTATION;
bool g_running = false;
uint32_t g_ticks = 0;
// The target's dotted address, kept while the transfer runs.
char g_target[16] = {};

void xfer_destructor(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_list = nullptr;
  g_mark = nullptr;
  g_input = g_hint = g_status = nullptr;
}

void set_phrase(TEXTBOX_T* box, int text_id) {
  if (box == nullptr) return;
  char id[12];
  textbox_settext(box, text_id_string(text_id, id));
}

void show_status(int text_id) {
  set_phrase(g_status, text_id);
  if (g_status) g_status->visible = 1;
}

void hide_status() {
  if (g_status) g_status->visible = 0;
}

// The hint follows the field: what "*" does on an empty field, what "#" does otherwise. A
// running copy takes no key, so the hint is gone until its result.
void show_hint() {
  set_phrase(g_hint, card_screen_len(g_input) == 0 ? kTextHintEmpty : kTextHintTyped);
  if (g_hint) g_hint->visible = g_running ? 0 : 1;
}

void set_input(const char* text) {
  if (g_input) textbox_settext(g_input, text);
  show_hint();
}

void leave() {
  set_menu_mode(2);
  goto_window_by_name("win_test_xml");
}

// The listview takes "w" and "s" only while the kind is chosen.
void back_to_kind(int row) {
  g_step = 0;
  if (g_list) {
    g_list->selected = row;
    g_list->enabled = 1;
  }
  if (g_input) g_input->visible = 0;
  hide_status();
}

void choose_kind(int row) {
  g_kind = kKinds[row];
  if (g_mark) {
    g_mark->row = kListTop + row * (kListRowHeight + 1);
    g_mark->visible = 1;
  }
  if (g_input) g_input->visible = 1;
  if (g_list) g_list->enabled = 0;
  g_step = 1;
}

void start_copy(int n) {
  const int rc = card_copy_begin(g_kind, n, g_target);
  if (rc > 0) {  // out of range, or this station's own number
    card_screen_info(rc, kBoxTicks);
    set_input("");
    return;
  }
  g_running = rc == 0;
  show_status(g_running ? kTextStarted : kTextRefused);
}

void kind_key(char key) {
  if (key == '*') {
    leave();
  } else if (key == 'w' || key == 's') {
    hide_status();  // the listview has moved its selection
  } else if (key == '#') {
    hide_status();
    choose_kind(g_list ? g_list->selected : 0);
  }
}

void number_key(char key) {
  if (g_running) return;  // the transfer has the window until its result
  hide_status();
  const int len = card_screen_len(g_input);
  if (key >= '0' && key <= '9') {
    if (len < kNumberDigits) {
      const char add[2] = {key, 0};
      if (g_input) textbox_append_text(g_input, add);
    }
  } else if (key == '*') {
    if (len > 0) textbox_backspace(g_input);
    else leave();
  } else if (key == 'w' || key == 's') {
    back_to_kind(key == 'w' ? 1 : 0);
  } else if (key == '#') {
    if (len == 0) {
      card_screen_info(g_kind == DEV_DOORSTATION ? kCardCopyDoorRange : kCardCopyGateRange,
                       kBoxTicks);
    } else {
      start_copy(std::atoi(card_screen_text(g_input)));
    }
  }
  show_hint();
}

int result_text(int result) {
  switch (result) {
    case TCP_CLIENT_OK: return kTextSuccess;
    case TCP_CLIENT_FULL: return kTextTargetFull;
    default: return kTextFailed;
  }
}

void on_tick() {
  if (g_input && g_input->visible > 0) card_screen_blink(g_input, &g_ticks, kBlinkTicks, 0, 4);
  const int result = tcp_client_result.load();
  if (result == kTcpClientNoResult) return;
  syslog_printf("xfer_card_result ------->%d\r\n", result);
  idle_timeout_off.store(0);
  show_status(result_text(result));
  g_running = false;
  set_input("");
  tcp_client_result.store(kTcpClientNoResult);
}

void build_form() {
  g_form = form_new(kBackground);
  this_form = g_form;
  if (g_form == nullptr) return;
  menugui_add_text_id(g_form, 0, 0, 40, 479, 1, FONT_PHRASE_24, 1, kTextTitle);
  g_list = listview_new("listview");
  if (g_list) {
    g_list->top = kListTop;
    g_list->left = kListLeft;
    g_list->width = kListWidth;
    g_list->row_height = kListRowHeight;
    g_list->visible_rows = 2;
    char id[12];
    for (int text : kKindText) {
      if (listview_add_item(g_list, "") != 0) break;
      TEXTBOX_T* row = listview_get_node(g_list, g_list->count - 1)->textbox;
      row->label->style.font = FONT_PHRASE_24;
      textbox_settext(row, text_id_string(text, id));
    }
    g_list->enabled = 1;
    form_add_res(g_form, g_list);
  }
  g_mark = picturebox_new(kMarkPicture, kMarkWidth, kMarkHeight);
  if (g_mark) {
    g_mark->row = kListTop;
    g_mark->col = kMarkCol;
    g_mark->visible = 1;
    g_form->add_res(g_form, g_mark);
  }
  // Below the list's own background (its rows and a 9-pixel margin).
  g_input = menugui_add_textbox(g_form, 162, 40, 198, 170, 0, FONT_24, 1, nullptr);
  if (g_input) {
    g_input->color = kInputColor;
    g_input->visible = 0;
  }
  g_hint = menugui_add_text_id(g_form, 162, 180, 198, 456, 1, FONT_PHRASE_16, 0, kTextHintEmpty);
  g_status = menugui_add_textbox(g_form, 200, 24, 226, 456, 1, FONT_PHRASE_16, 1, nullptr);
  if (g_status) g_status->visible = 0;
}

int xfer_on_create(const WINDOW_T*) {
  tcp_client_result.store(kTcpClientNoResult);
  idle_timeout_off.store(1);
  g_step = 0;
  g_kind = DEV_DOORSTATION;
  g_running = false;
  g_ticks = 0;
  build_form();
  destructor_register(kName, nullptr, nullptr, xfer_destructor);
  if (g_form) form_show(g_form);
  return 0;
}

int xfer_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    const char key = menugui_key(message);
    if (g_step == 0) kind_key(key);
    else number_key(key);
  } else if (message->type == MSG_TICK) {
    on_tick();
  } else {
    return 0;  // progress is not shown here
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* xfer_on_destroy() {
  idle_timeout_off.store(0);
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_xfer_card_data = {kName, xfer_on_create, xfer_on_run, xfer_on_destroy};
