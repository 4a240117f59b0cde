// win_dialing: the room number entry.
#include "menugui/win_dialing.h"

#include <cstdio>
#include <cstring>

#include "gui/form.h"
#include "gui/lcd.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/dial_number.h"
#include "menugui/menugui.h"
#include "net/talkback_msg.h"
#include "runtime/convert.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {

constexpr const char* kName = "win_dialing";
constexpr int kTextInvalid = 17;
constexpr int kInvalidTicks = 15;

TEXTBOX_T* g_entry = nullptr;
uint32_t g_idle = 0;
char g_key_text[20];

void dialing_destructor(void* form, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == form) this_form = nullptr;
  form_delete(static_cast<FORM_T*>(form));
  g_entry = nullptr;
}

void add_box(FORM_T* form, int top, int left, int bottom, int right, uint16_t font,
             const char* text) {
  TEXTBOX_T* t = textbox_new(top, left, bottom, right);
  if (t == nullptr) return;
  t->style = 1;
  t->label->style.font = font;
  textbox_settext(t, text);
  form->add_res(form, t);
}

void add_caption(FORM_T* form, int top, int left, int bottom, int right, int text_id) {
  char id[12];
  add_box(form, top, left, bottom, right, FONT_PHRASE_16, text_id_string(text_id, id));
}

// An address byte on screen: its two BCD digits ("32", never "50").
void add_bcd_value(FORM_T* form, int top, int left, int bottom, int right, uint8_t bcd) {
  char text[3] = {0, 0, 0};
  bcd_to_ascii(bcd, text);
  add_box(form, top, left, bottom, right, FONT_24, text);
}

void add_key_hints(FORM_T* form, int back_left, int back_right) {
  char id[12];
  TEXTBOX_T* back = textbox_new(236, back_left, 271, back_right);
  if (back) {
    back->style = 1;
    back->align = 1;
    back->label->style.font = LocalCfg.Language == 8 ? FONT_PHRASE_16 : FONT_PHRASE_24;
    textbox_settext(back, text_id_string(287, id));
    form->add_res(form, back);
  }
  TEXTBOX_T* ok = textbox_new(236, 415, 271, 475);
  if (ok) {
    ok->style = 1;
    ok->align = 1;
    ok->label->style.font = FONT_PHRASE_24;
    textbox_settext(ok, text_id_string(286, id));
    form->add_res(form, ok);
  }
}

const char* entry_text() {
  return (g_entry && g_entry->label->text) ? g_entry->label->text : "";
}

int entry_len() { return static_cast<int>(std::strlen(entry_text())); }

void set_entry(const char* text) {
  if (g_entry) textbox_settext(g_entry, text);
}

void invalid_number() {
  messagebox_run(12, kTextInvalid, kInvalidTicks, MSGBOX_OK_ONLY);
  set_entry("");
}

void unit_key(char k) {
  const int room_digits = LocalCfg.Dial_RoomDigits;
  const int len = entry_len();
  if (k >= '0' && k <= '9') {
    if (len >= room_digits) return;
    const size_t n = std::strlen(call_number_buf);
    if (n + 1 < kCallNumberBufSize) {
      call_number_buf[n] = k;
      call_number_buf[n + 1] = '\0';
    }
    set_entry(call_number_buf);
    if (entry_len() == room_digits) {
      form_show(this_form);
      post_hash_key();
    }
  } else if (k == '*') {
    if (len > 1) {
      const size_t n = std::strlen(call_number_buf);
      if (n > 0) call_number_buf[n - 1] = '\0';
      set_entry(call_number_buf);
    } else if (len == 1) {
      call_number_buf[0] = '\0';
      set_entry("");
    } else {
      goto_window(win_windows().home);
    }
  } else if (k == '#') {
    char shown[kCallNumberBufSize];
    uint8_t addr[6];
    const int rc = dial_room_to_address(LocalCfg.device_tpye, LocalCfg.Self_Addr.data(),
                                        room_digits, LocalCfg.Dial_BuildingDigits,
                                        call_number_buf, shown, addr);
    std::memcpy(call_number_buf, shown, kCallNumberBufSize);
    if (rc != 0) {
      invalid_number();
    } else {
      dial_call_address(addr);
    }
  }
}

void gate_key(char k) {
  const int max = LocalCfg.Dial_RoomDigits + LocalCfg.Dial_BuildingDigits;
  const int len = entry_len();
  if (k >= '0' && k <= '9') {
    if (len < max) {
      const char add[2] = {k, 0};
      textbox_append_text(g_entry, add);
    }
    if (entry_len() >= max) {
      form_show(this_form);
      post_hash_key();
    }
  } else if (k == '*') {
    if (len >= 1) {
      std::snprintf(call_number_buf, kCallNumberBufSize, "%.*s", len - 1, entry_text());
      set_entry(call_number_buf);
    } else {
      goto_window(win_windows().home);
    }
  } else if (k == '#') {
    char typed[kCallNumberBufSize];
    std::snprintf(typed, sizeof typed, "%s", entry_text());
    uint8_t addr[6];
    const int rc = dial_room_to_address(LocalCfg.device_tpye, LocalCfg.Self_Addr.data(),
                                        LocalCfg.Dial_RoomDigits, LocalCfg.Dial_BuildingDigits,
                                        typed, call_number_buf, addr);
    if (rc != 0) {
      invalid_number();
    } else {
      dial_call_address(addr);
    }
  }
}

}  // namespace

char shortcode_call_speak[9];

void post_hash_key() {
  const char key = '#';
  win_send_msg(MSG_KEY, &key, 1);
}

void dial_call_address(const uint8_t address[6]) {
  uint8_t req[8] = {MSG_CALLOUT, 8};
  std::memcpy(req + 2, address, 6);
  talkback_snd_msg(TALKBACK_NOW, req);
  goto_window(win_windows().call);
}

int dialing_on_create(const WINDOW_T*) {
  debug_printf("dialing on create!!!\r");
  g_idle = 0;
  const bool unit = dial_is_unit_station(LocalCfg.device_tpye);
  FORM_T* form = form_new(unit ? "./Resources/img/dialing.bin" : "./Resources/img/wall_dialing.bin");
  this_form = form;
  g_entry = nullptr;
  if (form == nullptr) return 0;
  const uint8_t* self = LocalCfg.Self_Addr.data();
  if (unit) {
    add_caption(form, 30, 66, 70, 178, 52);
    add_caption(form, 70, 68, 110, 180, 53);
    add_caption(form, 107, 68, 147, 180, 54);
    add_caption(form, 152, 68, 210, 180, 279);
    add_bcd_value(form, 30, 185, 70, 400, self[1]);
    add_bcd_value(form, 70, 185, 110, 400, self[2]);
    add_bcd_value(form, 107, 185, 147, 400, self[4]);
    g_entry = textbox_new(152, 182, 210, 404);
  } else {
    add_caption(form, 68, 68, 97, 180, 54);
    add_caption(form, 118, 68, 156, 180, 279);
    add_bcd_value(form, 60, 185, 100, 400, self[2]);
    g_entry = textbox_new(108, 182, 166, 404);
  }
  if (g_entry) {
    g_entry->alpha = 20;
    g_entry->style = 1;
    g_entry->visible = 1;
    g_entry->label->style.font = FONT_DIGIT_30;
    g_entry->label->style.spacing = 1;
    textbox_settext(g_entry, call_number_buf);
    form->add_res(form, g_entry);
  }
  add_key_hints(form, 311, 379);
  vpost_refresher();
  form_show(form);
  destructor_register(kName, nullptr, form, dialing_destructor);
  return 0;
}

int dialing_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    g_idle = 0;
    if (this_form) form_on_key(this_form, message);
    const char k = (message->buf && message->length >= 1)
                       ? *static_cast<const char*>(message->buf) : 0;
    const bool unit = dial_is_unit_station(LocalCfg.device_tpye);
    if (unit) {
      debug_printf("dialing_indoor:%c\r\n", k);
      debug_printf("indoor_call_bit:%d\r\n", LocalCfg.Dial_RoomDigits);
    } else {
      debug_printf("input_old_password:%c\r\n", k);
    }
    if (entry_len() == 0) std::memset(call_number_buf, 0, kCallNumberBufSize);
    std::snprintf(g_key_text, sizeof g_key_text, "%d", k - '0');
    if (unit)
      unit_key(k);
    else
      gate_key(k);
  } else if (message->type == MSG_TICK) {
    if (entry_len() > 0 && ++g_idle >= kDialIdleTicks) {
      g_idle = 0;
      post_hash_key();
    }
    return 0;
  } else if (message->type == MSG_CARD) {
    screen_card_result(static_cast<const uint8_t*>(message->buf),
                       message->buf ? message->length : 0, true);
  } else {
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* dialing_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

const WINDOW_T win_dialing = {kName, dialing_on_create, dialing_on_run, dialing_on_destroy};
