// win_dialing_shortcode: dialing by short code (dialing mode 10). The short-code worker
// resolves the code to a room and answers with a MSG_BG2UI message; the window then calls
// that room. A request in flight has no time-out of its own: the answer or the idle return
// ends the wait.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/form.h"
#include "gui/form_xml.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/dial_number.h"
#include "menugui/menugui.h"
#include "menugui/win_dialing.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_dialing_shortcode";
constexpr int kTextInvalid = 17;
constexpr int kTextUnknown = 297;
constexpr int kBoxTicks = 15;
constexpr int kPartDigits = 3;
constexpr char kCallKey = 0x40;

TEXTBOX_T* g_first = nullptr;   // code_entry_box
TEXTBOX_T* g_second = nullptr;  // code_second_box (perimeter-gate station)
char g_second_buf[20];          // code_second_buf
uint8_t g_focus = 0;            // code_focus: 0 first part, 1 second part
uint32_t g_idle = 0;            // code_idle_count
// The room of an answer was called: later answers (to a second "#", the window's own and the
// visitor's typed at once) and keys no longer ask or call; the window is on its way to the
// calling window.
DIAL_SWITCH_T g_switch{};
char g_number_buf1[12];         // room number of the last answer

void shortcode_destructor(void* form, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == form) this_form = nullptr;
  form_delete(static_cast<FORM_T*>(form));
  g_first = g_second = nullptr;
}

TEXTBOX_T* add_box(FORM_T* form, int top, int left, int bottom, int right, uint16_t font,
                   const char* text) {
  return menugui_add_textbox(form, top, left, bottom, right, 1, font, 1, text);
}

const char* text_of(TEXTBOX_T* t) { return (t && t->label->text) ? t->label->text : ""; }
int len_of(TEXTBOX_T* t) { return static_cast<int>(std::strlen(text_of(t))); }

void set_focus(uint8_t focus) {
  g_focus = focus;
  if (g_first) g_first->style = focus == 0 ? 0 : 1;
  if (g_second) g_second->style = focus == 1 ? 0 : 1;
}

bool gate() { return !dial_is_unit_station(LocalCfg.device_tpye); }

void clear_all_parts() {
  if (g_first) textbox_settext(g_first, "");
  if (g_second) textbox_settext(g_second, "");
  std::memset(call_number_buf, 0, kCallNumberBufSize);
  std::memset(g_second_buf, 0, sizeof g_second_buf);
  if (gate()) set_focus(0);
}

void error_box(int text_id) { messagebox_run(12, text_id, kBoxTicks, MSGBOX_OK_ONLY); }

void unit_key(char k) {
  const int len = len_of(g_first);
  if (k >= '0' && k <= '9') {
    if (len >= kPartDigits) return;
    const size_t n = std::strlen(call_number_buf);
    call_number_buf[n] = k;
    call_number_buf[n + 1] = '\0';
    textbox_settext(g_first, call_number_buf);
    if (len_of(g_first) == kPartDigits) {
      form_show(this_form);
      post_hash_key();
    }
  } else if (k == '*') {
    if (len >= 2) {
      call_number_buf[std::strlen(call_number_buf) - 1] = '\0';
      textbox_settext(g_first, call_number_buf);
    } else if (len == 1) {
      call_number_buf[0] = '\0';
      textbox_settext(g_first, "");
    } else {
      goto_window(win_windows().home);
    }
  } else if (k == '#' || k == kCallKey) {
    if (len == 0) {
      debug_printf("shortcode is NULL.\r");
      error_box(kTextInvalid);
      return;
    }
    const int code = static_cast<int>(str_to_int(text_of(g_first)));
    if (code == 0) {
      error_box(kTextInvalid);
      clear_all_parts();
      return;
    }
    debug_printf("msg.shortcode = %d\r\n", code);
    dial_ask_shortcode(SHORTCODE_GET_ROOM, code);
  }
}

void gate_key(char k) {
  TEXTBOX_T* f = g_focus == 0 ? g_first : g_second;
  char* buf = g_focus == 0 ? call_number_buf : g_second_buf;
  if (k >= '0' && k <= '9') {
    if (len_of(f) < kPartDigits) {
      const char add[2] = {k, 0};
      textbox_append_text(f, add);
      std::snprintf(buf, kCallNumberBufSize, "%s", text_of(f));
    }
    if (len_of(g_second) == kPartDigits) post_hash_key();
  } else if (k == '*') {
    if (len_of(f) > 0) {
      textbox_backspace(f);
      std::snprintf(buf, kCallNumberBufSize, "%s", text_of(f));
    } else {
      goto_window(win_windows().home);
    }
  } else if (k == 's' || k == 'w') {
    if (g_focus == 0) {
      if (len_of(g_first) > 0) set_focus(1);
    } else {
      set_focus(0);
    }
  } else if (k == '#' || k == kCallKey) {
    if (len_of(g_first) == 0 || len_of(g_second) == 0) {
      debug_printf("gs shortcode is NULL.\r");
      error_box(kTextInvalid);
      clear_all_parts();
      return;
    }
    const int first = static_cast<int>(str_to_int(text_of(g_first)));
    const int second = static_cast<int>(str_to_int(text_of(g_second)));
    if (first == 0 || second == 0) {
      error_box(kTextInvalid);
      clear_all_parts();
      return;
    }
    std::snprintf(call_number_buf, kCallNumberBufSize, "%03d0%03d", first, second);
    const int code = first * 10000 + second;
    debug_printf("gs msg.shortcode = %d\r\n", code);
    dial_ask_shortcode(SHORTCODE_GET_ADDR, code);
  }
}

// Room found within the own unit: [2..8] the seven-character code, [9..L-1] the room.
void answer_room(const uint8_t* p, uint32_t len) {
  if (len < 9) return;
  std::memset(shortcode_call_speak, 0, sizeof shortcode_call_speak);
  std::memcpy(shortcode_call_speak, p + 2, 7);
  const uint32_t room_len = std::min<uint32_t>(len - 9, sizeof g_number_buf1 - 1);
  char room[sizeof g_number_buf1] = {};
  std::memcpy(room, p + 9, room_len);
  debug_printf("number_buf1->%s\r\n", room);
  debug_printf("shortcode_call_speak->%s\r\n", shortcode_call_speak);
  if (len >= 10 && len <= 12) {
    dial_pad_unit(room, g_number_buf1);
  } else {
    std::snprintf(g_number_buf1, sizeof g_number_buf1, "%s", room);
  }
  debug_printf("number_buf1=%s\r\n", g_number_buf1);
  bool digits = std::strlen(g_number_buf1) == kUnitDigits;
  for (const char* c = g_number_buf1; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
  if (!digits || !dial_unit_rule_ok(str_to_int(g_number_buf1))) {
    error_box(kTextInvalid);
    clear_all_parts();
    return;
  }
  uint8_t addr[6];
  dial_unit_address(localcfg_get(&LocalCfg_T::Self_Addr).data(), g_number_buf1, addr);
  dial_switch_call(&g_switch, addr);
}

// Building, unit and room found: [2..L-1] seven digits.
void answer_addr(const uint8_t* p, uint32_t len) {
  const uint32_t n = len > 2 ? std::min<uint32_t>(len - 2, sizeof g_number_buf1 - 1) : 0;
  std::memset(g_number_buf1, 0, sizeof g_number_buf1);
  std::memcpy(g_number_buf1, p + 2, n);
  debug_printf("gs number_buf1->%s\r\n", g_number_buf1);
  bool digits = std::strlen(g_number_buf1) == kGateDigits;
  for (const char* c = g_number_buf1; *c; ++c) digits = digits && *c >= '0' && *c <= '9';
  if (!digits || !dial_gate_rule_ok(str_to_int(g_number_buf1))) {
    error_box(kTextInvalid);
    clear_all_parts();
    return;
  }
  uint8_t addr[6];
  dial_gate_address(g_number_buf1, addr);
  dial_switch_call(&g_switch, addr);
}

void on_bg2ui(qv_msg* message) {
  const auto* p = static_cast<const uint8_t*>(message->buf);
  if (p == nullptr || message->length < 2 || g_switch.dialled) return;
  // The length byte is the worker's; only the bytes that arrived are read.
  const uint32_t len = std::min<uint32_t>(p[1], message->length);
  switch (p[0]) {
    case BG2UI_SHORTCODE_ROOM: answer_room(p, len); break;
    case BG2UI_SHORTCODE_ADDR: answer_addr(p, len); break;
    case BG2UI_SHORTCODE_UNKNOWN:
      error_box(kTextUnknown);
      clear_all_parts();
      break;
    default: break;
  }
}

void take_key(char k) {
  // A field with no text yet starts from an empty buffer.
  if (len_of(g_first) == 0) std::memset(call_number_buf, 0, kCallNumberBufSize);
  if (g_second && len_of(g_second) == 0) std::memset(g_second_buf, 0, sizeof g_second_buf);
  if (gate())
    gate_key(k);
  else
    unit_key(k);
}

}  // namespace

int dialing_shortcode_on_create(const WINDOW_T*) {
  debug_printf("dialing_shortcode on create!!!\r");
  g_focus = 0;
  g_idle = 0;
  dial_switch_reset(&g_switch);
  std::memset(shortcode_call_speak, 0, sizeof shortcode_call_speak);
  std::memset(g_second_buf, 0, sizeof g_second_buf);
  g_first = g_second = nullptr;
  const bool unit = !gate();
  FORM_T* form = form_new(unit ? "./Resources/img/dialing_dulvin.bin"
                               : "./Resources/img/wall_dialing.bin");
  this_form = form;
  if (form == nullptr) return 0;
  const auto self_addr = localcfg_get(&LocalCfg_T::Self_Addr);
  const uint8_t* self = self_addr.data();
  char text[16];
  if (unit) {
    form_load_window(kName, form);
    const SCREEN_HOOKS_T h = screen_hooks();
    const int unit_code = h.shortcode_get_by_unit ? h.shortcode_get_by_unit() : 0;
    std::snprintf(text, sizeof text, "%03d", unit_code / 10000);
    add_box(form, 28, 185, 68, 400, FONT_24, text);
    char station[3] = {0, 0, 0};
    bcd_to_ascii(self[4], station);  // the station number's BCD digits
    add_box(form, 68, 185, 108, 400, FONT_24, station);
    g_first = dial_add_entry(form, 117, 182, 175, 404, 1);
  } else {
    menugui_add_text_id(form, 68, 68, 97, 180, 1, FONT_PHRASE_16, 1, 54);
    menugui_add_text_id(form, 118, 68, 156, 180, 1, FONT_PHRASE_16, 1, 279);
    char value[3] = {0, 0, 0};
    bcd_to_ascii(self[2], value);
    add_box(form, 60, 185, 100, 400, FONT_24, value);
    g_first = dial_add_entry(form, 108, 181, 166, 273, 0);
    g_second = dial_add_entry(form, 108, 309, 166, 401, 1);
    if (TEXTBOX_T* hash = add_box(form, 108, 273, 166, 309, FONT_48, "#")) {
      hash->alpha = 20;
      hash->label->style.spacing = 1;
      textbox_settext(hash, "#");
    }
  }
  // The key hints on the two pills of the background ("*" back, "#" dial), on both kinds.
  const int back_left = unit ? 311 : 314;
  for (auto [left, right, text_id] :
       {std::array{back_left, back_left + 68, 287}, std::array{415, 475, 286}})
    menugui_add_text_id(form, 236, left, 271, right, 1, FONT_PHRASE_24, 1, text_id);
  vpost_refresher();
  // The digits the idle screen opened the window with are entered as keys (those typed while
  // it opened follow from the window manager).
  dial_take_pending_digits(take_key);
  form_show(form);
  destructor_register(kName, nullptr, form, shortcode_destructor);
  return 0;
}

int dialing_shortcode_on_run(qv_msg* message) {
  switch (message->type) {
    case MSG_KEY: {
      g_idle = 0;
      if (this_form) form_on_key(this_form, message);
      const char k = menugui_key(message);
      // Dialled: the code can no longer change (the keys typed since are the calling
      // window's, which the window manager holds for it).
      if (g_switch.dialled) return 0;
      take_key(k);
      break;
    }
    case MSG_TICK: {
      if (g_switch.dialled) return 0;
      const bool typed = gate() ? (len_of(g_first) > 0 && len_of(g_second) > 0)
                                : len_of(g_first) > 0;
      if (typed && ++g_idle >= kDialIdleTicks) {
        g_idle = 0;
        post_hash_key();
      }
      return 0;
    }
    case MSG_CARD:
      screen_card_result(static_cast<const uint8_t*>(message->buf),
                         message->buf ? message->length : 0, false);
      break;
    case MSG_BG2UI: on_bg2ui(message); break;
    default: return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* dialing_shortcode_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

const WINDOW_T win_dialing_shortcode = {kName, dialing_shortcode_on_create,
                                        dialing_shortcode_on_run, dialing_shortcode_on_destroy};
