// win_copy_card: the station's whole card database sent to another door station of the own
// unit or to a perimeter-gate station. The installer picks the kind, types the station's
// number, and the window starts the transfer and follows its progress and result.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "access/card_xfer.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/icon_list.h"
#include "gui/messagebox.h"
#include "gui/picturebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_card.h"
#include "runtime/addr_code.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_copy_card";
constexpr const char* kBackground = "./Resources/img/copy_card_data.bin";
constexpr const char* kFocusPicture = "./Resources/img/210_64.ppng";
constexpr const char* kMarkPicture = "./Resources/img/mark.ppng";
constexpr int kIconWidth = 210;
constexpr int kIconHeight = 64;
constexpr int kMarkWidth = 55;
constexpr int kMarkHeight = 43;

// Text ids of the prompt, the status lines and the result boxes.
constexpr int kTextPrompt = 54;
constexpr int kTextDoorRange = kCardCopyDoorRange;
constexpr int kTextGateRange = kCardCopyGateRange;
constexpr int kTextStarted = 191;
constexpr int kTextRefused = 164;
constexpr int kTextSuccess = 161;
constexpr int kTextNoConnection = 190;
constexpr int kTextTargetFull = 177;
constexpr int kTextFailed = 174;
// Ticks a range or own-number box stays up.
constexpr int kBoxTicks = 15;
// Ticks between changes of the number field's frame while the cursor blinks.
constexpr uint32_t kBlinkTicks = 10;
constexpr uint16_t kInputColor = 0x051F;
// A station number has at most two digits.
constexpr int kNumberDigits = 2;

// Declared ahead of kCopyIcons, which names it.
void copy_icon_action(const ICON_T* icon, ICON_ACTION_T* act);

// Two icons, 210 by 64, at rows 41 and 106; their ids index kKinds and kMarkRow.
const ICON_T kCopyIcons[2] = {
    {0, 41, 25, kIconWidth, kIconHeight, copy_icon_action},
    {1, 106, 25, kIconWidth, kIconHeight, copy_icon_action},
};
// The kind each icon chooses, and where the mark then stands.
constexpr uint8_t kKinds[2] = {DEV_DOORSTATION, DEV_PERIMETERGATE};
constexpr int kMarkRow[2] = {58, 120};
constexpr int kMarkCol = 240;

FORM_T* g_form = nullptr;
ICON_LST_T* g_icons = nullptr;
PICTUREBOX_T* g_focus = nullptr;
PICTUREBOX_T* g_mark = nullptr;
TEXTBOX_T* g_input = nullptr;
TEXTBOX_T* g_status = nullptr;
// Decides whether copy_on_run gives a key to the icon list or to number_key.
int g_step = 0;                    // 0 choosing the kind, 1 typing the number
uint8_t g_kind = DEV_DOORSTATION;
// True from a started transfer until on_tick reads its result; number_key ignores keys meanwhile.
bool g_running = false;
uint32_t g_ticks = 0;
// The target's dotted address; the sender copies it, the window keeps it for its log.
char g_target[16] = {};

// The icon list is not part of the form, so it is freed on its own after the form.
void copy_destructor(void*, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_focus = g_mark = nullptr;
  g_input = g_status = nullptr;
  icon_lst_delete(g_icons);
  g_icons = nullptr;
}

void show_status(int text_id) {
  if (g_status == nullptr) return;
  char id[12];
  textbox_settext(g_status, text_id_string(text_id, id));
  g_status->visible = 1;
}

void hide_status() {
  if (g_status) g_status->visible = 0;
}

void set_input(const char* text) {
  if (g_input) textbox_settext(g_input, text);
}

// Moves the focus picture onto the icon and makes it the list's selection.
void focus_on(int id) {
  if (g_icons) g_icons->selected = id;
  if (g_focus) {
    g_focus->row = static_cast<int32_t>(kCopyIcons[id].row);
    g_focus->col = static_cast<int32_t>(kCopyIcons[id].col);
    g_focus->visible = 1;
  }
}

// Back to choosing the kind: the number field and status hide, and the given icon takes the focus.
void back_to_kind(int focused) {
  g_step = 0;
  focus_on(focused);
  if (g_input) g_input->visible = 0;
  hide_status();
}

// A positive code is a box to show and clears the number, so a door number such as 11 shows the
// range box 60. 0 marks the transfer as running and shows "started"; -1 shows "refused".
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

// Digits and "*" are taken by card_screen_edit_key, up to two digits. "w" returns to the second
// icon and "s" to the first; "#" on an empty field shows the range box of the chosen kind.
void number_key(char key) {
  if (g_running) return;  // the transfer has the window until its result
  hide_status();
  if (card_screen_edit_key(g_input, key, kNumberDigits)) return;
  const char* text = card_screen_text(g_input);
  const int len = card_screen_len(g_input);
  if (key == 'w') {
    back_to_kind(1);
  } else if (key == 's') {
    back_to_kind(0);
  } else if (key == '#') {
    if (len == 0) {
      if (g_kind == DEV_DOORSTATION) {
        card_screen_info(kTextDoorRange, kBoxTicks);
      } else {
        g_kind = DEV_PERIMETERGATE;
        card_screen_info(kTextGateRange, kBoxTicks);
      }
    } else {
      // The typed digits as a number, "07" giving 7.
      start_copy(std::atoi(text));
    }
  }
}

// Any result without its own text is shown as a failure.
int result_text(int result) {
  switch (result) {
    case TCP_CLIENT_OK: return kTextSuccess;
    case TCP_CLIENT_CONNECT: return kTextNoConnection;
    case TCP_CLIENT_FULL: return kTextTargetFull;
    default: return kTextFailed;
  }
}

// The payload's first four bytes are the step, read in host order; a shorter or missing payload,
// and any unlisted step, leave the status as it is.
void on_progress(const qv_msg* message) {
  if (message->buf == nullptr || message->length < 4) return;
  uint32_t step;
  std::memcpy(&step, message->buf, sizeof step);
  switch (step) {
    case TCP_STEP_CONNECTED: show_status(192); break;
    case TCP_STEP_SIZE_SENT: show_status(193); break;
    case TCP_STEP_READY: show_status(194); break;
    case TCP_STEP_FILE_SENT: show_status(195); break;
    default: break;
  }
}

// Polls the shared result each tick; it is put back to the no-result value once shown, so every
// result is reported once, and the idle return comes back on.
void on_tick() {
  if (g_input && g_input->visible > 0) card_screen_blink(g_input, &g_ticks, kBlinkTicks, 0, 4);
  const int result = tcp_client_result.load();
  if (result == kTcpClientNoResult) return;
  syslog_printf("xfer_card_result ------->%d\r\n", result);
  idle_timeout_off.store(0);
  show_status(result_text(result));
  set_input("");
  tcp_client_result.store(kTcpClientNoResult);
  g_running = false;
}

// An old result is cleared so it cannot be shown as this copy's outcome. The icon list, focus and
// destructor are set up even when no form could be had.
int copy_on_create(const WINDOW_T*) {
  tcp_client_result.store(kTcpClientNoResult);
  idle_timeout_off.store(1);
  g_step = 0;
  g_kind = DEV_DOORSTATION;
  g_running = false;
  g_ticks = 0;
  g_form = form_new(kBackground);
  this_form = g_form;
  g_icons = icon_lst_create(kCopyIcons, 2);
  if (g_form) {
    form_load_window(kName, g_form);
    g_focus = picturebox_new(kFocusPicture, kIconWidth, kIconHeight);
    if (g_focus) g_form->add_res(g_form, g_focus);
    g_mark = picturebox_new(kMarkPicture, kMarkWidth, kMarkHeight);
    if (g_mark) {
      g_mark->row = kMarkRow[0];
      g_mark->col = kMarkCol;
      g_mark->visible = 1;
      g_form->add_res(g_form, g_mark);
    }
    menugui_add_text_id(g_form, 55, 347, 93, 438, 1, FONT_PHRASE_16, 1, kTextPrompt);
    g_input = menugui_add_textbox(g_form, 112, 330, 166, 454, 0, FONT_24, 1, nullptr);
    if (g_input) {
      g_input->color = kInputColor;
      g_input->visible = 0;
    }
    g_status = menugui_add_textbox(g_form, 168, 32, 221, 449, 1, FONT_PHRASE_16, 1, nullptr);
    if (g_status) g_status->visible = 0;
  }
  focus_on(0);
  destructor_register(kName, nullptr, nullptr, copy_destructor);
  if (g_form) form_show(g_form);
  return 0;
}

// In the kind step "*" leaves for win_card_manage and other keys move the icon focus; messages
// other than keys, progress and ticks return without a redraw.
int copy_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    if (this_form) form_on_key(this_form, message);
    const char key = menugui_key(message);
    if (g_step == 0) {
      if (key == '*') {
        goto_window_by_name("win_card_manage");
      } else {
        hide_status();
        icon_on_key(g_icons, key);
      }
    } else {
      number_key(key);
    }
  } else if (message->type == MSG_TCP_CLIENT) {
    on_progress(message);
  } else if (message->type == MSG_TICK) {
    on_tick();
  } else {
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

// Turns the idle return back on however the window is left, even with a transfer still running.
const WINDOW_T* copy_on_destroy() {
  idle_timeout_off.store(0);
  destructor_unregister(kName, 1);
  return next_window.load();
}

// Ids other than 0 and 1 are ignored. A click takes the icon's kind, moves the mark beside it,
// hides the focus and opens the number field.
void copy_icon_action(const ICON_T* icon, ICON_ACTION_T* act) {
  const int id = static_cast<int>(icon->id);
  if (id < 0 || id > 1) return;
  if (act->code == ICON_FOCUS) {
    focus_on(id);
  } else if (act->code == ICON_CLICK) {
    g_kind = kKinds[id];
    if (g_mark) g_mark->row = kMarkRow[id];
    if (g_focus) g_focus->visible = 0;
    if (g_input) g_input->visible = 1;
    g_step = 1;
  }
}

}  // namespace


// The window's three entry points under kName.
const WINDOW_T win_copy_card = {kName, copy_on_create, copy_on_run, copy_on_destroy};
