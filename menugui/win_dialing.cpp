// win_dialing: the room number entry. win_dialing_dulvin is the same window of the sibling
// model (its own unit-station layout and room rules); each is one row of the table below.
#include "menugui/win_dialing.h"

#include <array>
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

// The settings a dialled number is read with, taken together under the record lock: a
// management command may change them meanwhile.
struct DialSettings {
  // device_tpye: '2' makes a unit door station, as dial_is_unit_station decides elsewhere.
  uint8_t kind;
  std::array<uint8_t, 6> self;
  uint8_t room_digits, building_digits;
};
// The lock is held until the returned struct has been built from the four fields, so all four come
// from the same moment.
DialSettings dial_settings() {
  auto lk = localcfg_lock();
  return {LocalCfg.device_tpye, LocalCfg.Self_Addr, LocalCfg.Dial_RoomDigits,
          LocalCfg.Dial_BuildingDigits};
}

// Text id of the message box shown when a number does not turn into an address.
constexpr int kTextInvalid = 17;

// What the two dialing windows do differently.
struct DIALING_T {
  const char* name;
  const char* unit_background;
  // Only unit door stations use this. Other kinds get the shared perimeter-gate layout in
  // dialing_create.
  void (*unit_layout)(FORM_T* form, const uint8_t* self);  // captions, values, entry
  // Columns of the "*" hint. The "#" hint is always placed at 415 to 475.
  int hint_left, hint_right;  // the "*" hint (text 287)
  bool hint_font_by_language;  // the small phrase font for Persian
  const DIAL_RULES_T* rules;
};
// The row of the window now open, set by dialing_create. It is null until a dialing window first
// opens, and the destructor and on_destroy check for that.
const DIALING_T* g_d = nullptr;
constexpr int kInvalidTicks = 15;

// Belongs to the form. It is null when there is no form, when the layout made no entry, or after
// the destructor has run. Every reader checks for null first.
TEXTBOX_T* g_entry = nullptr;
// Ticks since the last key. Keys and window creation reset it to 0.
uint32_t g_idle = 0;
char g_key_text[20];
// The call was asked for: the window is on its way to the calling window.
DIAL_SWITCH_T g_switch{};

// Runs when the destructor registered by dialing_create is called. It clears this_form only if
// this_form is still this form, so the window manager never keeps a freed form.
void dialing_destructor(void* form, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", g_d ? g_d->name : "win_dialing");
  if (this_form == form) this_form = nullptr;
  form_delete(static_cast<FORM_T*>(form));
  g_entry = nullptr;
}

void add_caption(FORM_T* form, int top, int left, int bottom, int right, int text_id) {
  menugui_add_text_id(form, top, left, bottom, right, 1, FONT_PHRASE_16, 1, text_id);
}

// An address byte on screen: its two BCD digits ("32", never "50").
void add_bcd_value(FORM_T* form, int top, int left, int bottom, int right, uint8_t bcd) {
  // Two digit characters and the terminating NUL.
  char text[3] = {0, 0, 0};
  bcd_to_ascii(bcd, text);
  menugui_add_textbox(form, top, left, bottom, right, 1, FONT_24, 1, text);
}

void add_key_hints(FORM_T* form, const DIALING_T* d) {
  // The small font applies only where the row allows it and Language is 8.
  const bool small = d->hint_font_by_language && localcfg_get(&LocalCfg_T::Language) == 8;
  menugui_add_text_id(form, 236, d->hint_left, 271, d->hint_right, 1,
                      small ? FONT_PHRASE_16 : FONT_PHRASE_24, 1, 287);
  menugui_add_text_id(form, 236, 415, 271, 475, 1, FONT_PHRASE_24, 1, 286);
}

// Never returns null, so entry_len can always call strlen on the result.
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

// Digits beyond the room length are ignored. The last digit shows the form and posts "#", so a
// complete room dials without pressing "#". Example: with 4 room digits, typing the 4th digit of
// "1203" posts "#".
void unit_key(char k) {
  const int room_digits = dial_unit_room_digits(localcfg_get(&LocalCfg_T::Dial_RoomDigits));
  const int len = entry_len();
  if (k >= '0' && k <= '9') {
    if (len >= room_digits) return;
    const size_t n = std::strlen(call_number_buf);
    // Appends only while the digit and its NUL both fit in the buffer.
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
    // "*" removes the last digit. On one digit it clears the entry. On an empty entry it returns
    // to the home window.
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
    // This path passes the derived room_digits, not the configured count held in cfg.
    char shown[kCallNumberBufSize] = {};
    uint8_t addr[6];
    const DialSettings cfg = dial_settings();
    const int rc = dial_room_to_address(cfg.kind, cfg.self.data(), room_digits, cfg.building_digits,
                                        call_number_buf, shown, addr, g_d->rules);
    // The padded number is what the calling window shows.
    std::snprintf(call_number_buf, kCallNumberBufSize, "%s", shown);
    if (rc != 0) {
      invalid_number();
    } else {
      dial_switch_call(&g_switch, addr);
    }
  }
}

// The entry takes building digits plus room digits. The textbox holds the typed text itself, and
// call_number_buf is only used for backspace and the result.
void gate_key(char k) {
  const int max =
      localcfg_get(&LocalCfg_T::Dial_RoomDigits) + localcfg_get(&LocalCfg_T::Dial_BuildingDigits);
  const int len = entry_len();
  if (k >= '0' && k <= '9') {
    if (len < max) {
      const char add[2] = {k, 0};
      textbox_append_text(g_entry, add);
    }
    // Checked even when no digit was added, so a digit pressed on a full entry posts "#" again.
    // Once a call has been asked for, dialing_on_run ignores keys, so no second call follows.
    if (entry_len() >= max) {
      form_show(this_form);
      post_hash_key();
    }
  } else if (k == '*') {
    if (len >= 1) {
      // Copies all but the last character. Example: with len 5 and "12034" the entry becomes
      // "1203". On an empty entry, "*" returns home instead.
      std::snprintf(call_number_buf, kCallNumberBufSize, "%.*s", len - 1, entry_text());
      set_entry(call_number_buf);
    } else {
      goto_window(win_windows().home);
    }
  } else if (k == '#') {
    // The entry text is copied first because call_number_buf receives the padded number as output.
    char typed[kCallNumberBufSize];
    std::snprintf(typed, sizeof typed, "%s", entry_text());
    uint8_t addr[6];
    const DialSettings cfg = dial_settings();
    const int rc =
        dial_room_to_address(cfg.kind, cfg.self.data(), cfg.room_digits, cfg.building_digits, typed,
                             call_number_buf, addr, g_d->rules);
    if (rc != 0) {
      invalid_number();
    } else {
      dial_switch_call(&g_switch, addr);
    }
  }
}

// A key of the dialing window, typed here or on the idle screen before the switch.
void take_key(char k) {
  // An empty entry starts from an empty buffer, so digits left from a failed dial or an earlier
  // window cannot end up in front of the new number.
  if (entry_len() == 0) std::memset(call_number_buf, 0, kCallNumberBufSize);
  std::snprintf(g_key_text, sizeof g_key_text, "%d", k - '0');
  // The station kind is read again on every key.
  if (dial_is_unit_station(localcfg_get(&LocalCfg_T::device_tpye)))
    unit_key(k);
  else
    gate_key(k);
}

}  // namespace

char shortcode_call_speak[9];

void post_hash_key() {
  // The second byte marks the key as the window's own.
  const char key[2] = {'#', static_cast<char>(kWinKeyOwn)};
  win_send_msg(MSG_KEY, key, sizeof key);
}

// Returns null if the textbox cannot be made. In that case the alpha and spacing settings are
// skipped.
TEXTBOX_T* dial_add_entry(FORM_T* form, int top, int left, int bottom, int right, int style) {
  TEXTBOX_T* t = menugui_add_textbox(form, top, left, bottom, right, style, FONT_DIGIT_30, 1,
                                     nullptr);
  if (t == nullptr) return nullptr;
  t->alpha = 20;
  t->label->style.spacing = 1;
  return t;
}

void dial_take_pending_digits(void (*take)(char)) {
  char pending[kCallNumberBufSize];
  // The digits are copied out first because take usually writes call_number_buf again. Writing the
  // last byte as NUL keeps the loop inside the copy.
  std::memcpy(pending, call_number_buf, kCallNumberBufSize);
  pending[kCallNumberBufSize - 1] = '\0';
  std::memset(call_number_buf, 0, kCallNumberBufSize);
  for (const char* p = pending; *p; ++p)
    if (*p >= '0' && *p <= '9') take(*p);
}

namespace {

void call_out(const uint8_t address[6]) {
  // Byte 0 is the type, byte 1 the length 8, and bytes 2 to 7 the address.
  uint8_t req[8] = {MSG_CALLOUT, 8};
  std::memcpy(req + 2, address, 6);
  talkback_snd_msg(TALKBACK_NOW, req);
}

}  // namespace

void dial_call_address(const uint8_t address[6]) {
  call_out(address);
  goto_window(win_windows().call);
}

void dial_switch_reset(DIAL_SWITCH_T* s) { *s = DIAL_SWITCH_T{}; }

void dial_switch_call(DIAL_SWITCH_T* s, const uint8_t address[6]) {
  // Set before calling, so every key and tick handled from now on is ignored by dialing_on_run.
  s->dialled = true;
  dial_call_address(address);
}

void dial_ask_shortcode(uint8_t command, int32_t code) {
  // Aggregate initialization sets every byte after the first two to zero. Only the code at offset
  // 4 is filled in afterwards.
  uint8_t req[kShortcodeRequestSize] = {command, kShortcodeRequestSize};
  std::memcpy(req + 4, &code, sizeof code);
  // The hooks are fetched on each request, so a worker that appears later is used.
  const SCREEN_HOOKS_T h = screen_hooks();
  if (h.shortcode_send_msg)
    h.shortcode_send_msg(1, req);
  else
    syslog_printf("shortcode worker not in the station: request %d dropped\r\n", command);
}

namespace {

// Captions 52, 53 and 54 sit beside address bytes 1, 2 and 4, each shown as BCD digits. The entry
// is placed under caption 279.
void unit_layout(FORM_T* form, const uint8_t* self) {
  add_caption(form, 30, 66, 70, 178, 52);
  add_caption(form, 70, 68, 110, 180, 53);
  add_caption(form, 107, 68, 147, 180, 54);
  add_caption(form, 152, 68, 210, 180, 279);
  add_bcd_value(form, 30, 185, 70, 400, self[1]);
  add_bcd_value(form, 70, 185, 110, 400, self[2]);
  add_bcd_value(form, 107, 185, 147, 400, self[4]);
  g_entry = dial_add_entry(form, 152, 182, 210, 404, 1);
}

// Building and unit in one field ("%02d%d"), then the station number.
void unit_layout_dulvin(FORM_T* form, const uint8_t* self) {
  add_caption(form, 28, 66, 68, 178, 52);
  add_caption(form, 68, 68, 108, 180, 54);
  add_caption(form, 115, 68, 175, 180, 279);
  char text[8];
  // Example: if BCDToInt gives 3 and 2 for bytes 1 and 2, the field reads "032". The widest
  // possible text, "999", fits in the buffer.
  std::snprintf(text, sizeof text, "%02d%d", BCDToInt(self[1]) % 100, BCDToInt(self[2]) % 10);
  menugui_add_textbox(form, 28, 185, 68, 400, 1, FONT_24, 1, text);
  std::snprintf(text, sizeof text, "%02d", BCDToInt(self[4]) % 100);
  menugui_add_textbox(form, 68, 185, 108, 400, 1, FONT_24, 1, text);
  g_entry = dial_add_entry(form, 115, 182, 175, 404, 1);
}

// Row 0 is win_dialing and row 1 is win_dialing_dulvin. Only the unit backgrounds, the unit
// layouts, the hint columns, the font choice and the room rules differ between them.
const DIALING_T kDialing[] = {
    {"win_dialing", "./Resources/img/dialing.bin", unit_layout, 311, 379, true, &dial_rules},
    {"win_dialing_dulvin", "./Resources/img/dialing_dulvin.bin", unit_layout_dulvin, 314, 382,
     false, &dial_rules_dulvin},
};

// Resets the idle count and the dial switch before anything is built, so a new window can always
// dial once.
int dialing_create(const DIALING_T* d) {
  debug_printf("dialing on create!!!\r");
  g_d = d;
  g_idle = 0;
  dial_switch_reset(&g_switch);
  const bool unit = dial_is_unit_station(localcfg_get(&LocalCfg_T::device_tpye));
  FORM_T* form = form_new(unit ? d->unit_background : "./Resources/img/wall_dialing.bin");
  this_form = form;
  g_entry = nullptr;
  // With no form the window still opens, but this_form and g_entry stay null and every handler
  // skips them.
  if (form == nullptr) return 0;
  const auto self_addr = localcfg_get(&LocalCfg_T::Self_Addr);
  const uint8_t* self = self_addr.data();
  if (unit) {
    d->unit_layout(form, self);
  } else {
    add_caption(form, 68, 68, 97, 180, 54);
    add_caption(form, 118, 68, 156, 180, 279);
    add_bcd_value(form, 60, 185, 100, 400, self[2]);
    g_entry = dial_add_entry(form, 108, 182, 166, 404, 1);
  }
  add_key_hints(form, d);
  vpost_refresher();
  // The digits the idle screen opened the window with are entered as keys (those typed while
  // it opened follow from the window manager).
  dial_take_pending_digits(take_key);
  form_show(form);
  destructor_register(d->name, nullptr, form, dialing_destructor);
  return 0;
}

int dialing_dulvin_on_create(const WINDOW_T*) { return dialing_create(&kDialing[1]); }

}  // namespace

int dialing_on_create(const WINDOW_T*) { return dialing_create(&kDialing[0]); }

// Both rows share this handler. The row only matters through g_d, which take_key uses.
int dialing_on_run(qv_msg* message) {
  if (message->type == MSG_KEY) {
    g_idle = 0;
    // The form sees each key before the dialing logic does.
    if (this_form) form_on_key(this_form, message);
    const char k = menugui_key(message);
    if (dial_is_unit_station(localcfg_get(&LocalCfg_T::device_tpye))) {
      debug_printf("dialing_indoor:%c\r\n", k);
      debug_printf("indoor_call_bit:%d\r\n", localcfg_get(&LocalCfg_T::Dial_RoomDigits));
    } else {
      debug_printf("input_old_password:%c\r\n", k);
    }
    // Dialled: the number can no longer change (the keys typed since are the calling
    // window's, which the window manager holds for it).
    if (g_switch.dialled) return 0;
    take_key(k);
  } else if (message->type == MSG_TICK) {
    if (g_switch.dialled) return 0;
    // Idle ticks are counted only while the entry holds text. After kDialIdleTicks of them, "#" is
    // posted and the number is dialled as typed.
    if (entry_len() > 0 && ++g_idle >= kDialIdleTicks) {
      g_idle = 0;
      post_hash_key();
    }
    return 0;
  } else if (message->type == MSG_CARD) {
    // A message with no buffer is passed on as length 0.
    screen_card_result(static_cast<const uint8_t*>(message->buf),
                       message->buf ? message->length : 0, true);
  } else {
    // Other message types return here without redrawing. Keys and cards fall through to the redraw
    // below.
    return 0;
  }
  if (this_form) form_show(this_form);
  return 0;
}

const WINDOW_T* dialing_on_destroy() {
  // Unregisters by the name of the row that is open. It is skipped if no dialing window has ever
  // opened.
  if (g_d) destructor_unregister(g_d->name, 1);
  return next_window.load();
}

const WINDOW_T win_dialing = {"win_dialing", dialing_on_create, dialing_on_run,
                              dialing_on_destroy};
// Shares on_run and on_destroy with win_dialing. Only the create function, and so the row,
// differs.
const WINDOW_T win_dialing_dulvin = {"win_dialing_dulvin", dialing_dulvin_on_create,
                                     dialing_on_run, dialing_on_destroy};
