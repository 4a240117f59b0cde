// The station-address screens' shared parts.
#include "menugui/address_screen.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/installer.h"
#include "menugui/menugui.h"
#include "net/talkback_msg.h"
#include "runtime/convert.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {
// Every fifth tick flips the frame of the field in edit, so one full on-and-off blink takes ten
// ticks.
constexpr int kBlinkTicks = 5;
// Ticks that box 57 stays up, both when nothing is probed and while call control probes.
constexpr int kBoxTicks = 15;
constexpr int kAdoptedTicks = 10;
}  // namespace

TEXTBOX_T* address_field(FORM_T* form, int top, const char* text) {
  return inst_field(form, top, 220, top + 40, 470, kFrameNone, 0xF800, 0, text);
}

// The size of 4 passed to snprintf keeps the text at three characters at most, plus its
// terminator.
void address_digits(uint8_t bcd, char out[4]) { std::snprintf(out, 4, "%d", BCDToInt(bcd)); }

int address_value(const ADDRESS_SCREEN_T* s, int field) {
  return std::atoi(inst_text(s->box[field]));
}

void address_reject(ADDRESS_SCREEN_T* s, int field, int text_id) {
  inst_box(text_id);
  if (s->box[field]) textbox_settext(s->box[field], "");
  s->edit = field;
}

// On the fifth tick blink restarts at 0, and only the field in edit gets kFrameOn, and only while
// framed is true. Every other field is drawn without a frame.
void address_tick(ADDRESS_SCREEN_T* s) {
  if (++s->blink >= kBlinkTicks) {
    s->blink = 0;
    s->framed = !s->framed;
    for (int i = 0; i < s->fields; ++i)
      if (s->box[i]) s->box[i]->style = (i == s->edit && s->framed) ? kFrameOn : kFrameNone;
    if (s->form) form_show(s->form);
  }
  // Call control found the address in use and showed its box: take keys again.
  uint32_t in_use = 2;
  // Only a setting_flag of 2 is cleared. A 1 (a request that call control has not yet answered)
  // stays, so address_key keeps ignoring keys.
  if (setting_flag.compare_exchange_strong(in_use, 0) && s->form) form_show(s->form);
}

// The form gets the key before the pending check, so it sees every key even when the screen
// ignores it.
bool address_key(ADDRESS_SCREEN_T* s, qv_msg* message, void (*check)(ADDRESS_SCREEN_T* s)) {
  if (this_form) form_on_key(this_form, message);
  if (setting_flag.load() != 0) return false;
  const char key = menugui_key(message);
  debug_printf("input=:%c\r\n", key);
  TEXTBOX_T* box = s->box[s->edit];
  if (key >= '0' && key <= '9') {
    const char add[2] = {key, 0};
    // A third digit starts the number again.
    const int max = s->max_len[s->edit] > 0 ? s->max_len[s->edit] : 2;
    if (inst_len(box) < max)
      textbox_append_text(box, add);
    else
      textbox_settext(box, add);
  } else if (key == '*') {
    // "*" on an empty field leaves the screen, for back or for win_device_property. On a field
    // with text it deletes the last digit.
    if (inst_len(box) == 0)
      inst_open(s->back ? s->back : "win_device_property");
    else
      textbox_backspace(box);
  } else if ((key == 'w' || key == 's') && s->fields > 1) {
    // Moves through the fields with wraparound. With three fields, "w" from field 0 gives (0+2)%3
    // = 2, and "s" from field 2 gives 0.
    s->edit = key == 'w' ? (s->edit + s->fields - 1) % s->fields : (s->edit + 1) % s->fields;
  } else if (key == '#') {
    check(s);
  }
  // Frames are set again right away, so a field just moved to shows its frame without waiting for
  // the blink. A single field is left to the blink.
  if (s->fields > 1)
    for (int i = 0; i < s->fields; ++i)
      if (s->box[i]) s->box[i]->style = i == s->edit ? kFrameOn : kFrameNone;
  return true;
}

void address_request(const uint8_t addr[6], const bool compare[6], int same_box_style,
                     const char* over) {
  uint32_t idle = 0;
  debug_printf("setting_flag = %d\r\n", static_cast<int>(setting_flag.load()));
  // Only a setting_flag of 0 becomes 1. While it is 1 or 2, a second "#" sends nothing.
  if (!setting_flag.compare_exchange_strong(idle, 1)) return;
  std::array<uint8_t, 6> self;
  {
    auto lk = localcfg_lock();
    self = LocalCfg.Self_Addr;
  }
  // The first byte is compared with the station kind. Bytes 1 to 5 count only where compare is
  // true, and compare[0] is never read.
  bool same = LocalCfg.device_tpye == addr[0];
  for (int i = 1; i < 6; ++i) same = same && (!compare[i] || self[i] == addr[i]);
  if (same) {
    // Nothing to probe: the station already has this address.
    messagebox_run(12, 57, kBoxTicks, MSGBOX_NO_BUTTON);
    messagebox_popup(12, 86, kAdoptedTicks, same_box_style, menugui_window(over));
    return;
  }
  const TALKBACK_MSG_T req = talkback_msg_make(MSG_SET_ROOMNUMBER, addr, 6);
  // Call control may answer while box 57 is still up: its box then takes this one over and
  // names the window to show next, which only the screen can switch to once the box is done.
  next_window.store(nullptr);
  talkback_snd_msg(TALKBACK_NOW, &req);
  messagebox_run(12, 57, kBoxTicks, MSGBOX_NO_BUTTON);
  // The switch happens only after box 57 has closed, and only when call control named a window
  // while it was up.
  if (const WINDOW_T* next = next_window.load()) goto_window(next);
}

// Always returns 0. A key is followed by a redraw of this_form, not of s->form.
int address_run(ADDRESS_SCREEN_T* s, qv_msg* message, void (*check)(ADDRESS_SCREEN_T* s)) {
  if (message->type == MSG_TICK) {
    address_tick(s);
    return 0;
  }
  if (message->type != MSG_KEY) return 0;
  address_key(s, message, check);
  if (this_form) form_show(this_form);
  return 0;
}
