// Pieces shared by the calling and talking windows.
#include "menugui/call_form.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/menugui.h"
#include "menugui/win_dialing.h"
#include "net/talkback_msg.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

namespace {
// Left and right edges shared by the unit and room fields, which differ only in their rows (90–123
// and 145–178).
constexpr int kFieldLeft = 96;
constexpr int kFieldRight = 270;
}  // namespace

TEXTBOX_T* call_form_add_countdown(FORM_T* form, const char* seconds) {
  // Room for three digits ("120" of a talk), centred on the pill of the picture.
  TEXTBOX_T* t = menugui_add_textbox(form, 16, 244, 42, 296, 1, FONT_24, 1, seconds);
  // The colour is set only when the textbox was created; a null box is returned as it is.
  if (t) t->label->style.fg = kCallCountColour;
  return t;
}

// A null box is ignored. Any uint8_t fits, because at most "255" plus its terminator goes into the
// 8 bytes.
void call_form_set_seconds(TEXTBOX_T* box, uint8_t seconds) {
  if (box == nullptr) return;
  char text[8];
  std::snprintf(text, sizeof text, "%d", seconds);
  textbox_settext(box, text);
}

void call_form_show() {
  if (this_form) form_show(this_form);
}

void call_form_hang_up() {
  // The dialled number is emptied before the hang-up is sent. Box 82 then waits, with an OK
  // button, for up to 20 ticks.
  std::memset(call_number_buf, 0, kCallNumberBufSize);
  debug_printf("visitor hangs up\r\n");
  const TALKBACK_MSG_T req = talkback_msg_make(MSG_HANDUP);
  talkback_snd_msg(TALKBACK_NOW, &req);
  messagebox_run(kCallTitle, kCallTextHungUp, kCallBoxTicks20, MSGBOX_OK_ONLY);
}

CALL_TEXT_IN_T call_form_text_input(const uint8_t* peer, bool monitor_call) {
  // The settings as they stand now, taken under the record lock: a management command may
  // change them meanwhile. The address stays with the calling thread for the texts it makes.
  thread_local std::array<uint8_t, 6> self;
  CALL_TEXT_IN_T in{};
  {
    auto lk = localcfg_lock();
    in.device_tpye = LocalCfg.device_tpye;
    in.dial_mode = LocalCfg.Dial_Mode;
    self = LocalCfg.Self_Addr;
  }
  in.number = call_number_buf;
  in.addr_kind = call_addr_kind.load();
  in.self_addr = self.data();
  in.shortcode = shortcode_call_speak;
  in.peer_addr = peer;
  in.monitor_call = monitor_call;
  return in;
}

void call_form_card(qv_msg* m, bool box_for_own) {
  // A message without a buffer is passed on as length 0, and the flag is inverted for
  // screen_card_result.
  screen_card_result(static_cast<const uint8_t*>(m->buf), m->buf ? m->length : 0, !box_for_own);
  // A window switch left pending by the card result ends this window through this_form_exit.
  if (next_window.load() != nullptr) this_form_exit.store(1);
}

void call_form_night_mode() {
  // The night-mode hook is called only when one is registered.
  if (auto fn = screen_hooks().night_mode_update) fn();
}

FORM_T* call_form_new(bool manage) {
  FORM_T* form = form_new(manage ? kCallManageForm : kCallForm);
  // this_form is set even when form_new gives null, matching the header's NULL case.
  this_form = form;
  return form;
}

void call_form_add_fields(FORM_T* form, const CALL_TEXT_IN_T& in, CALL_TEXT_FN unit_text,
                          CALL_TEXT_FN room_text, TEXTBOX_T** unit_box, TEXTBOX_T** room_box) {
  CALL_FIELD_T unit{}, room{};
  // Both texts are made before either box is added, each by the function the window passes in.
  unit_text(in, &unit);
  room_text(in, &room);
  *unit_box = menugui_add_textbox(form, 90, kFieldLeft, 123, kFieldRight, 1, unit.font, 1,
                                  unit.text);
  *room_box = menugui_add_textbox(form, 145, kFieldLeft, 178, kFieldRight, 1, room.font, 1,
                                  room.text);
}

void call_form_finish(FORM_T* form, const char* name, destructor_fn destructor) {
  menugui_add_text_id(form, 206, 153, 238, 231, 1, FONT_PHRASE_24, 1, kCallTextHangUpHint);
  debug_printf("start to show form!\r\n");
  form_show(form);
  // The destructor is registered after the form is shown, with the form as its parameter.
  destructor_register(name, nullptr, form, destructor);
}

void call_form_free(const char* name, void* form) {
  debug_printf(">hello, %s's destructor is called!\r\n", name);
  // this_form is cleared only when it is this form, so another window's form is left alone.
  if (this_form == form) this_form = nullptr;
  form_delete(static_cast<FORM_T*>(form));
}
