// win_input_private_pwd_shortcode: the resident password with a short code in place of the
// room (dialing by short code). The short-code worker resolves the code first; the answer
// then goes to call control as the resident-password request.
#include <algorithm>
#include <array>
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
#include "menugui/win_dialing.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

// Takes a short code and the resident password, resolves the code through the short-code worker,
// then sends the password request as win_input_private_pwd does. A unit station uses one field of
// up to three digits, with focus 0 for the code and 1 for the password. A gate station uses two
// three-digit parts, with focus 0, 1 and 2. '#' in the password focus asks the worker through
// dial_ask_shortcode. Its MSG_BG2UI reply reaches answer_room or answer_addr, which check the
// resolved number and the password, build the address and send. A later reply of type
// kAnswerPassword is turned into a text id by private_pwd_answer.
constexpr const char* kName = "win_input_private_pwd_shortcode";
constexpr int kPartDigits = 3;
constexpr uint8_t kAnswerPassword = 6;

FORM_T* g_form = nullptr;
TEXTBOX_T* g_first = nullptr;   // the short code, or its first part
TEXTBOX_T* g_second = nullptr;  // the second part (perimeter-gate station)
TEXTBOX_T* g_hint = nullptr;
PWD_ENTRY_T g_code{};
uint32_t g_focus = 0;  // unit: 0 code, 1 password; gate: 0 first, 1 second, 2 password
// The resolved room or gate number, shared by answer_room and answer_addr.
char g_number_buf1[12];

// Any station that is not a unit station counts as a gate station.
bool gate() { return !dial_is_unit_station(LocalCfg.device_tpye); }
// The password field's focus index: 1 on a unit station, 2 on a gate station.
uint32_t pwd_focus() { return gate() ? 2 : 1; }

void sc_cleanup(void*, void*, void*) {
  if (this_form == g_form) this_form = nullptr;
  form_delete(g_form);
  g_form = nullptr;
  g_first = g_second = g_hint = nullptr;
  g_code.box = nullptr;
  pwd_entry_clear(&g_code);
}

void show_focus() {
  if (g_first) g_first->style = g_focus == 0 ? 0 : 1;
  if (g_second) g_second->style = g_focus == 1 ? 0 : 1;
  if (g_code.box) g_code.box->style = g_focus == pwd_focus() ? 0 : 1;
}

// Every reset puts the focus on the (first) code field: the hint asks for the code again.
void reset() {
  if (g_first) textbox_settext(g_first, "");
  if (g_second) textbox_settext(g_second, "");
  pwd_entry_clear(&g_code);
  g_focus = 0;
  show_focus();
  private_pwd_hint(g_hint, kPrivateHintCode);
}

// Clears all fields, returns the focus to the first code field and shows the given text.
void fail(int text_id) {
  reset();
  messagebox_run(12, text_id, 15, MSGBOX_OK_ONLY);
}

void password_key(char key) {
  if (key >= '0' && key <= '9') {
    pwd_entry_add(&g_code, key, kResidentPwdDigits);
  } else if (key == '*') {
    if (!pwd_entry_back(&g_code)) goto_window(win_windows().home);
  }
}

void part_digit(TEXTBOX_T* box, char key) {
  if (inst_len(box) >= kPartDigits) return;
  const char add[2] = {key, 0};
  textbox_append_text(box, add);
}

void unit_key(char key) {
  if (g_focus == 0) {
    if (key >= '0' && key <= '9') {
      part_digit(g_first, key);
    } else if (key == '*') {
      if (inst_len(g_first) > 0) textbox_backspace(g_first);
      else goto_window(win_windows().home);
    } else if ((key == '#' || key == 's' || key == 'w') && inst_len(g_first) > 0) {
      g_focus = 1;
      private_pwd_hint(g_hint, kPrivateHintPassword);
    }
    return;
  }
  // In the password focus, 's'/'w' go back to the code and '#' sends the code query. The password
  // must already be complete, since answer_room checks its length when the reply comes.
  if (key == 's' || key == 'w') {
    g_focus = 0;
    private_pwd_hint(g_hint, kPrivateHintCode);
  } else if (key == '#') {
    const int code = static_cast<int>(str_to_int(inst_text(g_first)));
    debug_printf("private os msg.shortcode = %d\r\n", code);
    // No reset here: the fields stay until the reply arrives as MSG_BG2UI.
    dial_ask_shortcode(SHORTCODE_GET_ROOM, code);
  } else {
    password_key(key);
  }
}

void gate_key(char key) {
  switch (g_focus) {
    case 0:
      if (key >= '0' && key <= '9') part_digit(g_first, key);
      else if (key == '*') {
        if (inst_len(g_first) > 0) textbox_backspace(g_first);
        else goto_window(win_windows().home);
      } else if ((key == 's' || key == '#') && inst_len(g_first) > 0) g_focus = 1;
      break;
    case 1:
      if (key >= '0' && key <= '9') part_digit(g_second, key);
      else if (key == '*') {
        // Unlike the first part, '*' on an empty second part stays put; 'w' goes back to the first
        // part.
        if (inst_len(g_second) > 0) textbox_backspace(g_second);
      } else if (key == 'w') g_focus = 0;
      else if ((key == 's' || key == '#') && inst_len(g_second) > 0) {
        g_focus = 2;
        private_pwd_hint(g_hint, kPrivateHintPassword);
      }
      break;
    default:
      if (key == 'w') {
        g_focus = 1;
        private_pwd_hint(g_hint, kPrivateHintCode);
      } else if (key == '#') {
        const int first = static_cast<int>(str_to_int(inst_text(g_first)));
        const int second = static_cast<int>(str_to_int(inst_text(g_second)));
        // A part that parses to 0, such as "000", is refused with text 17. The parts are cleared
        // and the focus returns to 0, while the typed password is kept.
        if (first == 0 || second == 0) {
          messagebox_run(12, 17, 15, MSGBOX_OK_ONLY);
          if (g_first) textbox_settext(g_first, "");
          if (g_second) textbox_settext(g_second, "");
          g_focus = 0;
          private_pwd_hint(g_hint, kPrivateHintCode);
          return;
        }
        // The parts are joined as first * 10000 + second: parts 12 and 34 give 120034.
        const int code = first * 10000 + second;
        debug_printf("private gs msg.shortcode = %d\r\n", code);
        dial_ask_shortcode(SHORTCODE_GET_ADDR, code);
      } else {
        password_key(key);
      }
      break;
  }
}

bool all_digits(const char* s, size_t n) {
  if (std::strlen(s) != n) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

void answer_room(const uint8_t* p, uint32_t len) {
  char room[sizeof g_number_buf1] = {};
  // The room text starts at byte 9 and runs to len, at most 11 characters, so the buffer stays
  // terminated.
  if (len > 9) std::memcpy(room, p + 9, std::min<uint32_t>(len - 9, sizeof room - 1));
  // A reply of length 10 to 12 carries one to three room characters, padded by dial_pad_unit; any
  // other length is used as is.
  if (len >= 10 && len <= 12)
    dial_pad_unit(room, g_number_buf1);
  else
    std::memcpy(g_number_buf1, room, sizeof g_number_buf1);
  // The number must be exactly kUnitDigits digits and pass the unit rule, or text 17 is shown. The
  // password length is checked only after that, giving text 16.
  if (!all_digits(g_number_buf1, kUnitDigits) || !dial_unit_rule_ok(str_to_int(g_number_buf1)))
    return fail(17);
  if (g_code.len != kResidentPwdDigits) return fail(16);
  uint8_t addr[6];
  std::array<uint8_t, 6> self;
  {
    // The station's own address is copied under the config lock and used after the lock is
    // released.
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
  }
  dial_unit_address(self.data(), g_number_buf1, addr);
  private_pwd_send(addr, &g_code);
}

void answer_addr(const uint8_t* p, uint32_t len) {
  std::memset(g_number_buf1, 0, sizeof g_number_buf1);
  // The gate number starts at byte 2, again at most 11 characters.
  if (len > 2) std::memcpy(g_number_buf1, p + 2, std::min<uint32_t>(len - 2, sizeof g_number_buf1 - 1));
  if (!all_digits(g_number_buf1, kGateDigits) || !dial_gate_rule_ok(str_to_int(g_number_buf1)))
    return fail(17);
  if (g_code.len != kResidentPwdDigits) return fail(16);
  uint8_t addr[6];
  dial_gate_address(g_number_buf1, addr);
  private_pwd_send(addr, &g_code);
}

void on_bg2ui(qv_msg* message) {
  debug_printf("MSG_BG2UI--->!\r");
  const auto* p = static_cast<const uint8_t*>(message->buf);
  if (p == nullptr || message->length < 2) return;
  // The length byte is the worker's; only the bytes that arrived are read.
  const uint32_t len = std::min<uint32_t>(p[1], message->length);
  switch (p[0]) {
    case BG2UI_SHORTCODE_ROOM: answer_room(p, len); break;
    case BG2UI_SHORTCODE_ADDR: answer_addr(p, len); break;
    case BG2UI_SHORTCODE_UNKNOWN: fail(17); break;
    // Type 6 is the call-control reply; private_pwd_answer gives 0 or the text to show.
    case kAnswerPassword: {
      const int text = private_pwd_answer(message);
      if (text != 0) fail(text);
      break;
    }
    default: break;
  }
}

TEXTBOX_T* field(int top, int left, int bottom, int right, int style, const char* text) {
  TEXTBOX_T* t = inst_field(g_form, top, left, bottom, right, style, kWhite, 1, text);
  if (t) t->alpha = 10;
  return t;
}

int sc_on_create(const WINDOW_T*) {
  if (g_form) destructor_unregister(kName, 1);
  g_focus = 0;
  g_code = PWD_ENTRY_T{};
  g_first = g_second = nullptr;
  g_form = form_new("./Resources/img/private_password.bin");
  this_form = g_form;
  if (g_form == nullptr) return 0;
  g_hint = private_pwd_hint_new(g_form);
  private_pwd_hint(g_hint, kPrivateHintCode);  // the first field takes a short code
  form_load_window(kName, g_form);
  if (gate()) {
    // The gate layout puts a fixed "#" field between the two parts. The first field starts with
    // style 0, matching focus 0.
    g_first = field(67, 190, 95, 240, 0, "");
    g_second = field(67, 265, 95, 315, 1, "");
    field(67, 240, 95, 265, 1, "#");
  } else {
    g_first = field(67, 190, 95, 315, 0, "");
  }
  g_code.box = field(120, 190, 145, 315, 1, "");
  destructor_register(kName, nullptr, nullptr, sc_cleanup);
  form_show(g_form);
  return 0;
}

int sc_on_run(qv_msg* message) {
  switch (message->type) {
    case MSG_CARD:
      screen_card_result(static_cast<const uint8_t*>(message->buf), message->length, false);
      break;
    case MSG_KEY: {
      if (this_form) form_on_key(this_form, message);
      const char key = menugui_key(message);
      if (gate()) gate_key(key);
      else unit_key(key);
      show_focus();
      break;
    }
    case MSG_BG2UI: on_bg2ui(message); break;
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* sc_on_destroy() {
  debug_printf("input_private_pwd_shortcode_on_destroy\r\n");
  destructor_unregister(kName, 1);
  return next_window.load();
}

}  // namespace

const WINDOW_T win_input_private_pwd_shortcode = {kName, sc_on_create, sc_on_run, sc_on_destroy};
