// win_call: whom the station calls and the ring countdown, until pick-up or hang-up.
#include "menugui/win_call.h"

#include <cstring>

#include "gui/form.h"
#include "gui/messagebox.h"
#include "gui/win_main.h"
#include "menugui/call_form.h"
#include "menugui/menugui.h"
#include "net/talkback.h"
#include "runtime/destructor.h"
#include "runtime/local_config.h"
#include "runtime/log.h"
#include "runtime/qv_msg.h"

TEXTBOX_T* call_count_box = nullptr;
TEXTBOX_T* call_unit_box = nullptr;
TEXTBOX_T* call_room_box = nullptr;
uint32_t call_standby_ticks = 0;

namespace {

constexpr const char* kName = "win_call";
constexpr uint32_t kStandbyTicks = 4;

FORM_T* g_form = nullptr;

void destructor(void* form, void*, void*) {
  debug_printf(">hello, %s's destructor is called!\r\n", kName);
  if (this_form == form) this_form = nullptr;
  if (g_form == form) g_form = nullptr;
  call_count_box = call_unit_box = call_room_box = nullptr;
  form_delete(static_cast<FORM_T*>(form));
}

}  // namespace

int call_on_create(const WINDOW_T*) {
  const bool manage = std::strcmp(call_number_buf, "CALLMG") == 0;
  // Idle ticks are counted per call: those of an earlier call would end this one early.
  call_standby_ticks = 0;
  call_count_box = call_unit_box = call_room_box = nullptr;
  FORM_T* form = form_new(manage ? kCallManageForm : kCallForm);
  this_form = form;
  g_form = form;
  if (form == nullptr) return 0;
  if (manage) {
    menugui_add_text_id(form, 18, 110, 40, 238, 1, FONT_PHRASE_24, 1, kCallTextCalling);
    call_count_box = call_form_add_countdown(form, "30");
    menugui_add_text_id(form, 87, 77, 119, 290, 1, FONT_PHRASE_24, 1, kCallTextManagement);
  } else {
    menugui_add_text_id(form, 18, 110, 40, 238, 1, FONT_PHRASE_16, 1, kCallTextCalling);
    call_count_box = call_form_add_countdown(form, "30");
    const CALL_TEXT_IN_T in = call_form_text_input(LocalCfg.Self_Addr.data(), false);
    CALL_FIELD_T unit{}, room{};
    call_unit_text(in, &unit);
    call_room_text(in, &room);
    call_unit_box = menugui_add_textbox(form, 90, 96, 123, 270, 1, unit.font, 1, unit.text);
    call_room_box = menugui_add_textbox(form, 145, 96, 178, 270, 1, room.font, 1, room.text);
  }
  menugui_add_text_id(form, 206, 153, 238, 231, 1, FONT_PHRASE_24, 1, kCallTextHangUpHint);
  debug_printf("start to show form!\r\n");
  form_show(form);
  destructor_register(kName, nullptr, form, destructor);
  return 0;
}

int call_on_run(qv_msg* m) {
  switch (m->type) {
    case MSG_KEY: {
      if (this_form) form_on_key(this_form, m);
      if (menugui_key(m) == '*') {
        call_form_hang_up();
        const WINDOW_T* next = next_window.load();
        const WINDOW_T* home = win_windows().home;
        if (next == nullptr) {
          goto_window(home);
        } else if (next == win_windows().speaking) {
          // The callee picked up while the box was open: the visitor has hung up anyway.
          next_window.store(nullptr);
          this_form_exit.store(0);
          goto_window(home);
        } else {
          this_form_exit.store(1);
        }
      }
      call_form_show();
      break;
    }
    case MSG_TICK:
      if (Local.Status.load() == STA_NORMALSTANDBY && ++call_standby_ticks >= kStandbyTicks) {
        // The call ended, or never started, without a box of call control: go home through
        // one of our own.
        call_standby_ticks = 0;
        messagebox_popup(kCallTitle, kCallTextHungUp, kCallBoxTicks20, MSGBOX_OK_ONLY,
                         win_windows().home);
      }
      call_form_night_mode();
      call_form_show();
      break;
    case MSG_BG2UI: {
      const auto* p = static_cast<const uint8_t*>(m->buf);
      if (p && m->length >= 3 && p[0] == BG2UI_COUNTDOWN) {
        call_form_set_seconds(call_count_box, p[2]);
        call_form_show();
      }
      break;
    }
    case MSG_CARD:
      call_form_card(m, false);
      call_form_show();
      break;
    default:
      break;
  }
  return 0;
}

const WINDOW_T* call_on_destroy() {
  destructor_unregister(kName, 1);
  return next_window.load();
}

const WINDOW_T win_call = {kName, call_on_create, call_on_run, call_on_destroy};
