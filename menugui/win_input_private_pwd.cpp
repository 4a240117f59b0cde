// win_input_private_pwd: a room number and the resident's six-digit password. The station does
// not know resident passwords: call control asks the flat's indoor unit, which opens the door
// or refuses. win_input_private_pwd_dulvin is the same window of the sibling model, whose
// rooms go from 1 to 1900; each is one row of the table at the end.
#include <cstring>

#include "gui/font.h"
#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/dial_number.h"
#include "menugui/installer.h"
#include "menugui/installer_windows.h"
#include "menugui/menugui.h"
#include "menugui/private_pwd.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Handles the room-plus-resident-password screen for two windows that share every global here.
// Each create binds g_w to one kWindows row, which picks the window name, the dialing rules and
// the logging. Keys go through on_key: focus 0 builds the room (up to kUnitDigits on a unit
// station, else kGateDigits) and focus 1 the password. '#' in the password runs check, which turns
// the room into a six-byte address by the rules and sends the request. The answer comes back as
// MSG_BG2UI; a nonzero text id from private_pwd_answer resets both fields and is shown.
struct PRIVATE_PWD_T {
  const char* name;
  const DIAL_RULES_T* rules;
  bool verbose;  // logs the form's showing and the padded room
};
// The kWindows row bound by the last create; check and the destructor calls read it.
const PRIVATE_PWD_T* g_w = nullptr;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_room = nullptr;
TEXTBOX_T* g_hint = nullptr;
PWD_ENTRY_T g_code{};
uint32_t g_focus = 0;  // 0 room, 1 password

void private_cleanup(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_room = g_hint = nullptr;
  g_code.box = nullptr;
  pwd_entry_clear(&g_code);
}

void show_focus() {
  // Style 0 marks the field that has focus, 1 the other.
  if (g_room) g_room->style = g_focus == 0 ? 0 : 1;
  if (g_code.box) g_code.box->style = g_focus == 1 ? 0 : 1;
}

// Every reset puts the focus on the room: the hint asks for the room again.
void reset() {
  if (g_room) textbox_settext(g_room, "");
  pwd_entry_clear(&g_code);
  g_focus = 0;
  private_pwd_hint(g_hint, kPrivateHintRoom);
}

void check() {
  uint8_t addr[6];
  if (g_w->verbose) {
    char padded[5];
    dial_pad_unit(inst_text(g_room), padded);
    debug_printf("number_buf1=%s\r\n", padded);
  }
  // Nonzero means the room does not fit the bound rules. This is checked before the password
  // length, so a bad room always gets text 17.
  const int valid = private_pwd_room_address(inst_text(g_room), addr, g_w->rules);
  if (valid != 0) {
    reset();
    show_focus();
    messagebox_run(12, 17, 15, MSGBOX_OK_ONLY);
  } else if (g_code.len == kResidentPwdDigits) {
    private_pwd_send(addr, &g_code);
  } else {
    reset();
    show_focus();
    messagebox_run(12, 16, 15, MSGBOX_OK_ONLY);
  }
}

void on_key(char key) {
  // With no digit typed, the entry is cleared again before each key.
  if (g_code.len == 0) pwd_entry_clear(&g_code);
  if (g_focus == 0) {
    const int max = dial_is_unit_station(LocalCfg.device_tpye) ? kUnitDigits : kGateDigits;
    if (key >= '0' && key <= '9') {
      if (inst_len(g_room) < max) {
        const char add[2] = {key, 0};
        textbox_append_text(g_room, add);
      }
    } else if (key == '*') {
      if (inst_len(g_room) > 0) {
        textbox_backspace(g_room);
      } else {
        debug_printf("goto_window(GET_WINDOW(home));\r\n");
        goto_window(win_windows().home);
      }
    } else if (key == '#' || key == 's' || key == 'w') {
      // Focus moves to the password only once the room holds at least one digit.
      if (inst_len(g_room) > 0) {
        g_focus = 1;
        private_pwd_hint(g_hint, kPrivateHintPassword);
      }
    }
  } else {
    if (key >= '0' && key <= '9') {
      if (pwd_entry_add(&g_code, key, kResidentPwdDigits))
        debug_printf("pwd %s len %d\r\n", inst_text(g_code.box), g_code.len);
    } else if (key == '*') {
      // '*' with no password digit left leaves for home, as in the room field.
      if (!pwd_entry_back(&g_code)) goto_window(win_windows().home);
    } else if (key == 's' || key == 'w') {
      g_focus = 0;
      private_pwd_hint(g_hint, kPrivateHintRoom);
    } else if (key == '#') {
      check();
    }
  }
  show_focus();
}

int private_create(const PRIVATE_PWD_T* w) {
  // A form still held from an earlier open has its destructor unregistered under that open's name,
  // since the two windows register under different names.
  if (g_form && g_w) destructor_unregister(g_w->name, 1);
  g_w = w;
  g_focus = 0;
  g_code = PWD_ENTRY_T{};
  g_form = form_new("./Resources/img/private_password.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  g_hint = private_pwd_hint_new(g_form);
  form_load_window(w->name, g_form);
  g_room = inst_field(g_form, 67, 190, 95, 315, 0, kWhite, 1, "");
  if (g_room) g_room->alpha = 10;
  g_code.box = inst_field(g_form, 120, 190, 145, 315, 1, kWhite, 1, "");
  if (g_code.box) g_code.box->alpha = 10;
  destructor_register(w->name, nullptr, nullptr, private_cleanup);
  if (w->verbose) debug_printf("start to show form!\r\n");
  form_show(g_form);
  return 0;
}

int private_on_run(qv_msg* message) {
  switch (message->type) {
    case MSG_CARD:
      // Card messages go to screen_card_result with true here; the short-code window passes false.
      screen_card_result(static_cast<const uint8_t*>(message->buf), message->length, true);
      break;
    case MSG_KEY:
      if (this_form) form_on_key(this_form, message);
      on_key(menugui_key(message));
      break;
    case MSG_BG2UI: {
      debug_printf("MSG_BG2UI--->!\r");
      const int answer = private_pwd_answer(message);
      if (answer != 0) {
        reset();
        show_focus();
        messagebox_run(12, answer, 15, MSGBOX_OK_ONLY);
      }
      break;
    }
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* private_on_destroy() {
  debug_printf("input_private_pwd_on_destroy\r\n");
  if (g_w) destructor_unregister(g_w->name, 1);
  return next_window.load();
}

// Index 0 is the plain window; index 1 is the sibling model, with its own rules and logging on.
constexpr PRIVATE_PWD_T kWindows[] = {
    {"win_input_private_pwd", &dial_rules, false},
    {"win_input_private_pwd_dulvin", &private_pwd_rules_dulvin, true},
};

// One create function per row, so each WINDOW_T binds its row at compile time.
template <int I>
int private_on_create(const WINDOW_T*) {
  return private_create(&kWindows[I]);
}

}  // namespace

const WINDOW_T win_input_private_pwd = {kWindows[0].name, private_on_create<0>, private_on_run,
                                        private_on_destroy};
const WINDOW_T win_input_private_pwd_dulvin = {kWindows[1].name, private_on_create<1>,
                                               private_on_run, private_on_destroy};
