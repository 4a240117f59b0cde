// win_speaking: the talk, with the other side and the talk countdown.
#include <cstdio>
#include <cstring>

#include "access/shortcode.h"
#include "gui/form.h"
#include "gui/textbox.h"
#include "gui/win_main.h"
#include "menugui/call_form.h"
#include "menugui/menugui.h"
#include "menugui/win_call.h"
#include "net/talkback.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

// The destructor and speaking_on_create both set these to null, so no later message writes into
// widgets of a form that has been freed.
TEXTBOX_T* talk_count_box = nullptr;
TEXTBOX_T* talk_unit_box = nullptr;
TEXTBOX_T* talk_room_box = nullptr;

namespace {

constexpr const char* kName = "win_speaking";
constexpr int kBacklightFull = 8;

// The box pointers are cleared before call_form_free releases the form that owns their widgets.
void destructor(void* form, void*, void*) {
  talk_count_box = talk_unit_box = talk_room_box = nullptr;
  call_form_free(kName, form);
}

// p is a BG2UI message whose bytes 2..5 hold the code, most significant byte first. The code
// splits at 10000: v = 1230405 gives unit "123" and room "405", and "%03d" pads 12 to "012".
void show_shortcode(const uint8_t* p) {
  const uint32_t v = uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | p[5];
  debug_printf("SEARCH_BY_ADDR_RESULT_RETURN shortnum = %d\r\n", static_cast<int>(v));
  char text[12];
  if (talk_unit_box) {
    std::snprintf(text, sizeof text, "%03d", static_cast<int>(v / 10000));
    talk_unit_box->label->style.font = FONT_24;
    textbox_settext(talk_unit_box, text);
  }
  if (talk_room_box) {
    std::snprintf(text, sizeof text, "%03d", static_cast<int>(v % 10000));
    talk_room_box->label->style.font = FONT_24;
    textbox_settext(talk_room_box, text);
  }
}

}  // namespace

int speaking_on_create(const WINDOW_T*) {
  // The backlight is set to full only when the hook is present.
  if (auto fn = screen_hooks().screen_bri_setting_proc) fn(kBacklightFull);
  uint8_t peer[6];
  call_current_addr(peer);
  // A peer address starting with '1' or 0x12 gets the guard layout, which shows the management
  // caption in place of the unit and room fields.
  const bool guard = peer[0] == '1' || peer[0] == 0x12;
  talk_count_box = talk_unit_box = talk_room_box = nullptr;
  FORM_T* form = call_form_new(guard);
  // If there is no form, nothing is registered and the boxes stay null, so later countdown and
  // short-code messages skip them.
  if (form == nullptr) return 0;
  if (guard) {
    menugui_add_text_id(form, 18, 110, 40, 238, 1, FONT_PHRASE_24, 1, kCallTextTalking);
    talk_count_box = call_form_add_countdown(form, "120");
    talk_unit_box = menugui_add_text_id(form, 87, 77, 119, 290, 1, FONT_PHRASE_24, 1,
                                          kCallTextManagement);
  } else {
    const bool monitor_call = Local.Status.load() == STA_MONITORCALL;
    // The short code is requested only in dial mode 10 on a monitor call. The answer comes back as
    // BG2UI_SHORTCODE_OF_PEER and is drawn by show_shortcode.
    if (LocalCfg.Dial_Mode == 10 && monitor_call) {
      // Ask the short-code directory for the code of the unit that talks to us.
      SHORTCODE_MSG_T req = shortcode_msg_make(GET_SHORTCODE_BY_ADDR);
      std::memcpy(req.addr, peer, 6);
      if (auto fn = screen_hooks().shortcode_send_msg)
        fn(1, &req);
      else
        debug_printf("no short-code directory: the peer's code is not asked for\r\n");
    }
    TEXTBOX_T* title =
        menugui_add_text_id(form, 18, 110, 40, 238, 1, FONT_PHRASE_16, 1, kCallTextTalking);
    if (title) title->visible = 0;
    talk_count_box = call_form_add_countdown(form, "120");
    // The unit and room box pointers are filled through the last two arguments.
    call_form_add_fields(form, call_form_text_input(peer, monitor_call), speaking_unit_text,
                         speaking_room_text, &talk_unit_box, &talk_room_box);
  }
  call_form_finish(form, kName, destructor);
  return 0;
}

int speaking_on_run(qv_msg* m) {
  switch (m->type) {
    case MSG_KEY: {
      if (this_form) form_on_key(this_form, m);
      const char k = menugui_key(m);
      debug_printf("input_old_password:%c\r\n", k);
      // '*' hangs up. With no next window queued, it goes home; otherwise it sets this_form_exit
      // so the loop moves on to next_window.
      if (k == '*') {
        call_form_hang_up();
        if (next_window.load() == nullptr) {
          const WINDOW_T* cur = current_window.load();
          debug_printf("current win:%s\r\n", cur ? cur->name : "(none)");
          goto_window(win_windows().home);
        } else {
          this_form_exit.store(1);
        }
      }
      call_form_show();
      break;
    }
    case MSG_TICK:
      call_form_night_mode();
      call_form_show();
      break;
    case MSG_BG2UI: {
      const auto* p = static_cast<const uint8_t*>(m->buf);
      // Messages under 3 bytes are dropped, because the countdown reads p[2]. The short-code
      // branch needs 6 bytes, because it reads up to p[5].
      if (p == nullptr || m->length < 3) break;
      if (p[0] == BG2UI_COUNTDOWN) {
        // Byte 2 carries the seconds left.
        call_form_set_seconds(talk_count_box, p[2]);
        call_form_show();
      } else if (p[0] == BG2UI_SHORTCODE_OF_PEER && m->length >= 6) {
        show_shortcode(p);
        call_form_show();
      }
      break;
    }
    case MSG_CARD:
      call_form_card(m, true);
      call_form_show();
      break;
    default:
      break;
  }
  return 0;
}

const WINDOW_T* speaking_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

const WINDOW_T win_speaking = {kName, speaking_on_create, speaking_on_run, speaking_on_destroy};
